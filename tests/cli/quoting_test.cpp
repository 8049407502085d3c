// How a path is shown to a terminal: GNU ls's shell-escape quoting. The same names are checked
// against the real ls and a real shell in names_test.cpp.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>

#include "quoting.h"

namespace emldatefix::cli {
namespace {

TEST(ShellQuoted, QuotesAndEscapesWhatAShellOrATerminalWouldTakeForSomethingElse) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      // Nothing to quote.
      {"/mail/inbox/a.eml", "/mail/inbox/a.eml"},
      {"a%b+c,d-e.f:g@h]i_j", "a%b+c,d-e.f:g@h]i_j"},
      {"a#b~c", "a#b~c"},  // only at the start of a word
      {"{}", "{}"},        // only a lone brace
      {"-rf.eml", "-rf.eml"},
      {"日本語のメール.eml", "日本語のメール.eml"},
      // Printable, with a space.
      {"\xc2\xa0nbsp \xe2\x80\xae.eml", "'\xc2\xa0nbsp \xe2\x80\xae.eml'"},
      // Single quotes around shell-special characters.
      {"", "''"},
      {"a b.eml", "'a b.eml'"},
      {"#a", "'#a'"},
      {"~a", "'~a'"},
      {"{", "'{'"},
      {"$(touch x) `y` ; | & < > * ? [ ] ! = ^ \\ \"",
       "'$(touch x) `y` ; | & < > * ? [ ] ! = ^ \\ \"'"},
      // A single quote: double quotes when nothing else needs escaping there.
      {"it's.eml", "\"it's.eml\""},
      {"it's mine.eml", "\"it's mine.eml\""},
      {"#it's", "\"#it's\""},
      {"it's $5", "'it'\\''s $5'"},
      {"a'#", "'a'\\''#'"},
      {"''", "\"''\""},
      // Control characters and bytes that are not UTF-8, in $'...' between quoted parts.
      {"new\nline.eml", "'new'$'\\n''line.eml'"},
      {"\nstart", "''$'\\n''start'"},
      {"end\n", "'end'$'\\n'"},
      {"\t\r\a\b\f\v", "''$'\\t\\r\\a\\b\\f\\v'"},
      {"\x1b[31mred\x1b[0m.eml", "''$'\\033''[31mred'$'\\033''[0m.eml'"},
      {"\x01\x7f", "''$'\\001\\177'"},
      {"\xc2\x85next line", "''$'\\302\\205''next line'"},  // a C1 control, NEL
      {"\xff\xfe\x80 not utf-8.eml", "''$'\\377\\376\\200'' not utf-8.eml'"},
      // Cut short; cut short, then ASCII; an overlong '/'; a surrogate; above U+10FFFF.
      {"\xe3\x81", "''$'\\343\\201'"},
      {"\xe3\x81\x61", "''$'\\343\\201''a'"},
      {"\xc0\xaf", "''$'\\300\\257'"},
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},
      {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
      // Characters a terminal does not print: the separators U+2028 and U+2029, unassigned code
      // points (U+0378, U+FFFE, U+FFFF, U+E0000, U+10FFFF). Format characters are printed, as ls
      // prints them (U+200B, U+202E, U+FEFF), and so is private use (U+E000).
      {"a\xe2\x80\xa8.eml", "'a'$'\\342\\200\\250''.eml'"},
      {"\xe2\x80\xa9", "''$'\\342\\200\\251'"},
      {"\xcd\xb8\xef\xbf\xbe\xef\xbf\xbf", "''$'\\315\\270\\357\\277\\276\\357\\277\\277'"},
      {"a\xf3\xa0\x80\x80\xf4\x8f\xbf\xbf", "'a'$'\\363\\240\\200\\200\\364\\217\\277\\277'"},
      {"\xe2\x80\x8b\xe2\x80\xae\xef\xbb\xbf\xee\x80\x80",
       "\xe2\x80\x8b\xe2\x80\xae\xef\xbb\xbf\xee\x80\x80"},
      // Four-byte characters are whole characters.
      {"\xf0\x9f\x93\xa7 \xe2\x9c\x89", "'\xf0\x9f\x93\xa7 \xe2\x9c\x89'"},
      // Both: a single quote ends a $'...' part on its own.
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"\n'\n", "''$'\\n'\\'''$'\\n'"},
      {"'\n", "''\\'''$'\\n'"},
      {"\n'", "''$'\\n'\\'''"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuoted(c.name), c.shown) << c.name;
}

TEST(ShellQuoted, AlwaysQuotedInsideAMessage) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"b", "'b'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "\"it's\""},
      {"b\x1b[2Jc", "'b'$'\\033''[2Jc'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuoted(c.name, Quotes::kAlways), c.shown) << c.name;
}

#ifndef _WIN32
TEST(IsPrintable, AgreesWithTheCLibraryOnEveryCodePoint) {
  // What ls goes by. The table is made from this C library by cli/unprintable.py; this fails when
  // the library has moved to another Unicode version and the table must be made again.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int differences = 0;
  for (char32_t code = 0; code <= 0x10ffff; ++code) {
    if (code >= 0xd800 && code <= 0xdfff) continue;  // never valid UTF-8
    const bool printable = std::iswprint(static_cast<wint_t>(code)) != 0;
    if (IsPrintable(code) != printable && ++differences <= 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(code)
                    << (printable ? " is printable" : " is not printable");
    }
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
}  // namespace emldatefix::cli
