// A message as the repair sees it: the four header lines it tests, the Date rule, and the
// repaired text written anew.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "emldatefix/errors.h"
#include "text/text_lines.h"

namespace emldatefix {

// Whether an entry name is one a run examines: it ends in ".eml", in any letter case.
bool IsMessageName(std::string_view name);

// The headers the first four lines must start with, in this order, letter case significant.
inline constexpr std::string_view kHeaderPrefixes[] = {"From:", "Subject:", "Date:", "Message-Id:"};
inline constexpr std::size_t kDateLine = 2;

// The Date rule on the text after "Date:": when its first colon stands at 0-based index c >= 7 (the
// colon after the hour, in the usual form), the bytes at c-7 and c-6 are the century and must read
// "20", and the bytes at c-5 and c-4 must not sort below "80". `before_colon` is what stands before
// that colon, or at least its last seven bytes.
bool CenturyNeedsRepair(std::string_view before_colon);

// Reads the four header lines as far as the header test needs them. Returns where the century
// digits of the Date line stand when the message needs repair. Raises ListIndexError for a line
// the test reaches that the file does not have.
std::optional<std::size_t> ScanHeader(LineReader& reader);

// Writes the message anew with CR LF line ends, "19" at `century_index` of the Date line, and the
// bytes from a 0x1A on carried over unchanged. `check_stop` is called now and then on the way.
void WriteRepaired(LineReader& reader, std::size_t century_index, OutputFile& out,
                   const std::function<void()>& check_stop);

}  // namespace emldatefix
