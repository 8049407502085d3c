// The messages the tests work with: one before and after its repair, one that needs none.
#pragma once

#include <string>

#include "support/temp_folder.h"

namespace emldatefix::testing {

inline const std::string kOldDate = "Date: Thu, 01 Jan 2098 12:34:56 +0900";
inline const std::string kNewDate = "Date: Thu, 01 Jan 1998 12:34:56 +0900";
inline const std::string kOld = Message(kOldDate);
inline const std::string kNew = Message(kNewDate);
inline const std::string kCurrent = Message("Date: Thu, 01 Jan 2024 12:34:56 +0900");

// Lines of 78 bytes and CR LF, `bytes` of them in all (rounded up to a whole line).
inline std::string Lines(std::size_t bytes) {
  std::string body;
  body.reserve(bytes + 80);
  while (body.size() < bytes)
    body += std::string(78, static_cast<char>('a' + body.size() % 26)) + "\r\n";
  return body;
}

}  // namespace emldatefix::testing
