// How emldatefix-cli shows a path to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace emldatefix::cli {

// `name` as GNU ls shows a file name to a terminal by default (its "shell-escape" quoting), so
// that what is shown can be pasted back into a shell. A name of only letters, digits and the
// harmless punctuation stays as it is. Otherwise it is quoted: in single quotes, or in double
// quotes when a single quote is its only special character; a control character (C0, DEL, C1),
// and each byte that is not part of valid UTF-8, is escaped in a $'...' part ($'\n', $'\033',
// $'\377'). Other characters outside ASCII are valid UTF-8 and shown as they are.
std::string ShellQuoted(std::string_view name);

}  // namespace emldatefix::cli
