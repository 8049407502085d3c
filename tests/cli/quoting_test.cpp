// How a path is shown to a terminal: GNU ls's shell-escape quoting. The same names are checked
// against the real ls and a real shell in names_test.cpp.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace emldatefix::cli
