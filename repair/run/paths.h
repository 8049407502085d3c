// Paths as the engine names folders and files to its user.
#pragma once

#include <string>

#include "host/host.h"

namespace emldatefix {

// `folder` with exactly one separator at its end. The separator is ASCII and never part of a
// multi-byte UTF-8 character, so the last byte tells.
inline std::string WithFinalSeparator(std::string folder) {
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

}  // namespace emldatefix
