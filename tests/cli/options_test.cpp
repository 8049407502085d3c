// The command-line parser: GNU-style splitting of options and operands, and emldatefix-cli's
// options on top of it.
#include <gtest/gtest.h>

#include <array>

#include "options.h"

namespace emldatefix::cli {
namespace {

// A table with every kind of row: flags with and without a short form, and options that take an
// argument.
constexpr std::array<OptionRow, 4> kTable{{
    {0, "keep-going", 'k', "", "go on"},
    {1, "backup", 'b', "DIR", "keep copies in DIR"},
    {2, "null", '0', "", "NUL ends a name"},
    {3, "level", '\0', "N", "long form only"},
}};

// The parse as one line: each option as its long name, "=ARG" for its argument, then the
// operands in brackets, then the error after "!".
std::string Render(const ParsedArguments& parsed) {
  std::string text;
  for (const ParsedOption& option : parsed.options) {
    text += std::string(option.row->long_name);
    // The row, not the parsed value, decides whether "=" is written, so an option with an empty
    // argument still reads differently from a flag: "--backup=" becomes "backup= ", while "--null"
    // becomes "null ".
    if (!option.row->argument.empty()) text += "=" + option.argument;
    // The space follows the last option too. Before an error it meets the space of " ! ", hence
    // the two spaces in "keep-going  ! invalid option -- 'x'".
    text += ' ';
  }
  // The brackets make an empty operand visible: the operands "-" and "" read "[-][]".
  for (const std::string& operand : parsed.operands) text += "[" + operand + "]";
  if (!parsed.error.empty()) text += " ! " + parsed.error;
  return text;
}

// Compares the whole parse as one line from Render. That line puts options before operands
// whatever their order in the arguments, so a row can show that an option after an operand is
// still recognized, but not where it stood.
TEST(ParseArguments, SplitsOptionsAndOperandsAsGnuProgramsDo) {
  struct Case {
    std::vector<std::string> args;
    std::string parsed;
  };
  // How a cluster is read, in {"-kbd", "a"}: k is a flag, so the next letter is looked at; b takes
  // an argument, so the rest, "d", becomes that argument and "a" is left as an operand. In {"-kb",
  // "d"} nothing follows b, so the next argument is taken. In "-bk0" the letters after b are its
  // argument and set no flags.
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "[a]"},
      {{"-k", "a", "--null", "b"}, "keep-going null [a][b]"},
      {{"-k0"}, "keep-going null "},
      // An option's argument: joined, next, after "=", and taking the rest of a cluster.
      {{"-b", "d", "a"}, "backup=d [a]"},
      {{"-bd", "a"}, "backup=d [a]"},
      {{"-kbd", "a"}, "keep-going backup=d [a]"},
      {{"-kb", "d"}, "keep-going backup=d "},
      {{"-bk0"}, "backup=k0 "},
      {{"--backup", "d", "a"}, "backup=d [a]"},
      {{"--backup=d", "a"}, "backup=d [a]"},
      {{"--backup=", "a"}, "backup= [a]"},
      {{"--backup=x=y"}, "backup=x=y "},
      {{"--level", "3"}, "level=3 "},
      // An argument that looks like an option is taken as it is.
      {{"-b", "-k"}, "backup=-k "},
      {{"--backup", "--"}, "backup=-- "},
      // "--" ends the options; "-" and "" are operands.
      {{"--", "-k", "--null"}, "[-k][--null]"},
      {{"-k", "--", "--"}, "keep-going [--]"},
      {{"-", ""}, "[-][]"},
      // Errors stop the parse; what came before stays.
      {{"-k", "-x", "-0"}, "keep-going  ! invalid option -- 'x'"},
      {{"-0kx"}, "null keep-going  ! invalid option -- 'x'"},
      {{"--frob", "a"}, " ! unrecognized option '--frob'"},
      {{"--keep", "a"}, " ! unrecognized option '--keep'"},
      {{"--null=1"}, " ! option '--null' doesn't allow an argument"},
      {{"-b"}, " ! option requires an argument -- 'b'"},
      {{"-kb"}, "keep-going  ! option requires an argument -- 'b'"},
      {{"a", "--backup"}, "[a] ! option '--backup' requires an argument"},
  };
  for (const Case& c : cases) {
    std::string line;
    // This text is for the failure message alone; an empty argument appears in it as a bare space.
    for (const std::string& arg : c.args) line += " " + arg;
    EXPECT_EQ(Render(ParseArguments(kTable, c.args)), c.parsed) << "arguments:" << line;
  }
}

// The descriptions start after 20 columns: two spaces, "-k, " (4), the widest long form (12, for
// "--keep-going" as for "--backup=DIR") and two spaces. A row whose short form is '\0' gets blanks
// in place of "-k, ", so the long forms stay in line as well.
TEST(ParseArguments, HelpListsEveryOptionAligned) {
  EXPECT_EQ(OptionsHelp(kTable),
            "  -k, --keep-going  go on\n"
            "  -b, --backup=DIR  keep copies in DIR\n"
            "  -0, --null        NUL ends a name\n"
            "      --level=N     long form only\n");
}

TEST(ParseArguments, HelpIsFoldedBetweenWordsUnderItsFirstLine) {
  // A table of its own, since every description in kTable fits on one line and would not be
  // folded.
  constexpr std::array<OptionRow, 2> table{{
      {0, "keep-going", 'k', "",
       "after an error in a file, print it and go on with the next file; at the end, say how many "
       "files failed"},
      {1, "backup", 'b', "DIR",
       "a_word_too_long_for_any_line_stays_whole_on_a_line_of_its_own_"
       "even_past_the_width_of_the_help"},
  }};
  // The first line has 20 columns of margin and 58 of text, 78 in all; " file;" would bring it to
  // 84, past the 79 that UsageListsEveryOption allows. The long word has no space to be broken at,
  // so it stays on its option's line and runs over the width.
  EXPECT_EQ(OptionsHelp(table),
            "  -k, --keep-going  after an error in a file, print it and go on with the next\n"
            "                    file; at the end, say how many files failed\n"
            "  -b, --backup=DIR  a_word_too_long_for_any_line_stays_whole_on_a_line_of_its_own_"
            "even_past_the_width_of_the_help\n");
}

TEST(ParseArguments, JapaneseHelpIsFoldedBetweenCharactersByTheirWidth) {
  // Two columns a character; no line starts with closing punctuation or ends with an opening one.
  constexpr std::array<OptionRow, 2> table{{
      {0, "keep-going", 'k', "",
       "ファイルでエラーが起きたら、それを表示して次のファイルに進む。最後に、失敗したファイルの数"
       "を"
       "表示する"},
      {1, "backup", 'b', "DIR",
       "ファイルを置き換える前に、元のファイルを DIR/<FOLDER からのパス> として残す。既にある"
       "ファイルは上書きしない（代わりにそのメッセージが失敗する）"},
  }};
  // The width is counted in columns, not bytes or characters. After the margin of 20, the first
  // line has 29 characters of two columns, 78 in all, and one more would make 80. The first line
  // of --backup mixes both widths and reaches 79 exactly: 23 wide characters (46) and 13 narrow
  // ones.
  EXPECT_EQ(OptionsHelp(table),
            "  -k, --keep-going  ファイルでエラーが起きたら、それを表示して次のファイルに進\n"
            "                    む。最後に、失敗したファイルの数を表示する\n"
            "  -b, --backup=DIR  ファイルを置き換える前に、元のファイルを DIR/<FOLDER からの\n"
            "                    パス> として残す。既にあるファイルは上書きしない（代わりに\n"
            "                    そのメッセージが失敗する）\n");
}

// Checks what ParseOptions makes of the parsed arguments: the action, and for a run the folder and
// settings. The first thing that settles the action wins: "-hV" is help and "-Vh" is version,
// "--version" hides a later "--frob", but an earlier "--frob" is an error. For a repeated --backup
// the last DIR counts.
TEST(ParseOptions, TheProgramsOptions) {
  using Action = Options::Action;
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool dry_run;
    bool verbose;
    std::string folder;
    // -r, -k, -0 as letters, in this order; "-" for none
    std::string flags = "-";
    // Empty means that no backup folder was given. An empty DIR on the command line is a usage
    // error in the rows below, so it cannot pass for a missing option.
    std::string backup_folder = "";
  };
  const Case cases[] = {
      {{"m"}, Action::kRun, false, false, "m"},
      {{"-n", "m"}, Action::kRun, true, false, "m"},
      {{"m", "--dry-run"}, Action::kRun, true, false, "m"},
      {{"-v", "m"}, Action::kRun, false, true, "m"},
      {{"--verbose", "m"}, Action::kRun, false, true, "m"},
      {{"-nv", "m"}, Action::kRun, true, true, "m"},
      {{"-vn", "--", "-m"}, Action::kRun, true, true, "-m"},
      {{"-h"}, Action::kHelp, false, false, ""},
      {{"--help", "a", "b"}, Action::kHelp, false, false, ""},
      {{"-hV"}, Action::kHelp, false, false, ""},
      {{"-V"}, Action::kVersion, false, false, ""},
      {{"-Vh"}, Action::kVersion, false, false, ""},
      {{"--version", "--frob"}, Action::kVersion, false, false, ""},
      {{"--frob", "--version"}, Action::kUsageError, false, false, ""},
      {{}, Action::kUsageError, false, false, ""},
      {{""}, Action::kUsageError, false, false, ""},
      {{"-n"}, Action::kUsageError, true, false, ""},
      {{"a", "b"}, Action::kUsageError, false, false, ""},
      {{"-x", "m"}, Action::kUsageError, false, false, ""},
      {{"--dry-run=yes", "m"}, Action::kUsageError, false, false, ""},
      {{"--", "--help"}, Action::kRun, false, false, "--help"},
      {{"-r", "m"}, Action::kRun, false, false, "m", "r"},
      {{"--recursive", "--keep-going", "--null", "m"}, Action::kRun, false, false, "m", "rk0"},
      {{"-0kvr", "m"}, Action::kRun, false, true, "m", "rk0"},
      {{"-k", "m", "-n"}, Action::kRun, true, false, "m", "k"},
      {{"-b", "old", "m"}, Action::kRun, false, false, "m", "-", "old"},
      {{"-bold", "m"}, Action::kRun, false, false, "m", "-", "old"},
      {{"-rkbold", "m"}, Action::kRun, false, false, "m", "rk", "old"},
      {{"--backup=old", "m"}, Action::kRun, false, false, "m", "-", "old"},
      {{"--backup", "old", "m"}, Action::kRun, false, false, "m", "-", "old"},
      {{"m", "--backup", "-n"}, Action::kRun, false, false, "m", "-", "-n"},
      {{"-b", "first", "-b", "last", "m"}, Action::kRun, false, false, "m", "-", "last"},
      {{"--backup=", "m"}, Action::kUsageError, false, false, ""},
      {{"-b", "", "m"}, Action::kUsageError, false, false, ""},
      {{"m", "-b"}, Action::kUsageError, false, false, ""},
      {{"-r0", "--null=yes", "m"}, Action::kUsageError, false, false, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    const Options options = ParseOptions(c.args);
    EXPECT_EQ(options.action, c.action) << "arguments:" << line;
    // An error text must be there for a usage error and for no other action.
    EXPECT_EQ(options.error.empty(), c.action != Action::kUsageError) << "arguments:" << line;
    // The remaining fields are compared for a run alone, so the other columns of a help, version
    // or error row have no effect, such as the true in the row for a lone "-n".
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(options.dry_run, c.dry_run) << "arguments:" << line;
    EXPECT_EQ(options.verbose, c.verbose) << "arguments:" << line;
    EXPECT_EQ(options.folder, c.folder) << "arguments:" << line;
    // Built in a fixed order, whatever the order of the arguments: "-0kvr" gives "rk0". The
    // verbose flag has its own column.
    std::string flags;
    if (options.recursive) flags += 'r';
    if (options.keep_going) flags += 'k';
    if (options.null_ends_paths) flags += '0';
    EXPECT_EQ(flags.empty() ? "-" : flags, c.flags) << "arguments:" << line;
    EXPECT_EQ(options.backup_folder, c.backup_folder) << "arguments:" << line;
  }
}

TEST(ParseOptions, UsageErrorsSayWhatWasWrong) {
  // The errors carry no program name; UsageErrorText adds it. With three operands, the first one
  // too many is named, here 'b'.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "missing FOLDER"},
      {{"a", "b", "c"}, "extra operand 'b'"},
      {{""}, "FOLDER is empty"},
      {{"-nq", "a"}, "invalid option -- 'q'"},
      {{"--verbose=1", "a"}, "option '--verbose' doesn't allow an argument"},
      {{"--backup=", "a"}, "the backup folder DIR is empty"},
      {{"a", "-kb"}, "option requires an argument -- 'b'"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(ParseOptions(args).error, error);
}

// The second argument of ParseOptions, true here, asks for the quoting used on a terminal. In
// "b\x1b[2Jc" the escape byte becomes $'\033' between two quoted parts, so the terminal does not
// act on it. A cluster is read byte by byte, so of "-\xc3\xa9" the error names the first byte,
// octal 303. For "--null=\n" it names the option without its value, and the newline does not
// appear.
TEST(ParseOptions, AUsageErrorToATerminalEscapesTheArgumentsItNames) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b"}, "extra operand 'b'"},
      {{"a", "b\x1b[2Jc"}, "extra operand 'b'$'\\033''[2Jc'"},
      {{"--\x1b]0;title\a", "a"}, "unrecognized option '--'$'\\033'']0;title'$'\\a'"},
      {{"-\x1b", "a"}, "invalid option -- ''$'\\033'"},
      {{"-\xc3\xa9", "a"}, "invalid option -- ''$'\\303'"},
      {{"--null=\n", "a"}, "option '--null' doesn't allow an argument"},
      {{"a", "--backup"}, "option '--backup' requires an argument"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(ParseOptions(args, true).error, error);
}

TEST(ParseOptions, AUsageErrorIsOneLineAndWhereToReadMore) {
  // The function puts the program's name in front and ends both lines with a newline, so its
  // result can be printed as it is.
  EXPECT_EQ(UsageErrorText("invalid option -- 'x'"),
            "emldatefix-cli: invalid option -- 'x'\n"
            "Try 'emldatefix-cli --help' for more information.\n");
}

TEST(ParseOptions, UsageListsEveryOption) {
  const std::string usage = Usage();
  // Searching backwards from position 0 can match at the start alone, so this checks how the text
  // begins.
  EXPECT_EQ(usage.rfind("usage: emldatefix-cli [OPTION]... FOLDER\n", 0), 0u);
  // The two spaces on either side belong to the check: they are the indent and the gap before the
  // description, so a longer option name would not match.
  for (const char* line :
       {"  -n, --dry-run  ", "  -v, --verbose  ", "  -r, --recursive  ", "  -k, --keep-going  ",
        "  -b, --backup=DIR  ", "  -0, --null  ", "  -h, --help  ", "  -V, --version  "}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  // What a user must know before trusting -r with a tree that holds links, wherever it is folded.
  std::string unfolded;
  for (const char c : usage) {
    // Turns a newline and the indent after it into one space, and shortens the gap between an
    // option and its description in the same way. The first space of a run goes through the else
    // branch; later ones come here and add nothing.
    if (c == '\n' || (c == ' ' && !unfolded.empty() && unfolded.back() == ' ')) {
      if (unfolded.empty() || unfolded.back() != ' ') unfolded += ' ';
    } else {
      unfolded += c;
    }
  }
  EXPECT_NE(unfolded.find("-r, --recursive also every folder below FOLDER, hidden ones included; "
                          "links to folders are not followed"),
            std::string::npos);
  // The options' lines fit a terminal of 80 columns.
  std::size_t start = usage.find("\n  -");
  // Here start is the newline before a line and end the one after it, so end - start - 1 is the
  // length without either. Continuation lines are measured too. The length is in bytes, which
  // equal columns as long as the text is ASCII.
  for (std::size_t end; (end = usage.find('\n', start + 1)) != std::string::npos; start = end) {
    EXPECT_LE(end - start - 1, 79u) << usage.substr(start + 1, end - start - 1);
  }
}

}  // namespace
}  // namespace emldatefix::cli
