// How emldatefix-cli shows a path to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace emldatefix::cli {

enum class Quotes {
  kWhenNeeded,  // as ls shows a file name
  kAlways,      // as GNU programs quote a name inside a message
};

// `name` as GNU ls shows a file name to a terminal by default (its "shell-escape" quoting), so
// that what is shown can be pasted back into a shell. A name of only letters, digits and the
// harmless punctuation stays as it is (unless `quotes` is kAlways). Otherwise it is quoted: in
// single quotes, or in double quotes when a single quote is its only special character; a
// character that is not printable (a control character: C0, DEL, C1; a line or paragraph
// separator; an unassigned code point), and each byte that is not part of valid UTF-8, is escaped
// in a $'...' part ($'\n', $'\033', $'\342\200\250', $'\377'). Other characters outside ASCII are
// shown as they are.
std::string ShellQuoted(std::string_view name, Quotes quotes = Quotes::kWhenNeeded);

// The length of the valid UTF-8 sequence at the start of `text` (shortest form, no surrogates,
// at most U+10FFFF), or 0; `code` gets its code point.
std::size_t Utf8Length(std::string_view text, char32_t& code);

// Whether a terminal shows `code` as it is: what the C library's iswprint says in a UTF-8 locale,
// and so what GNU ls goes by.
bool IsPrintable(char32_t code);

}  // namespace emldatefix::cli
