// The command line of emldatefix-cli.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emldatefix::cli {

// One option of a command line, as the parser and the help text see it.
struct OptionRow {
  int id;                      // tells the options apart for their user
  std::string_view long_name;  // without "--"
  char short_name;             // '\0' when the option has no short form
  std::string_view argument;   // the argument's name in the help ("DIR"); empty for a flag
  const char* help;            // in English, translated where it is shown
};

// How a usage error shows an argument it quotes (an operand, an option).
using ShowArgument = std::function<std::string(std::string_view argument)>;
// In single quotes, as it is: for output that is not a terminal.
std::string QuotedAsIs(std::string_view argument);

struct ParsedOption {
  const OptionRow* row;
  std::string argument;  // empty for a flag
};

// A command line split the way GNU programs do: long options as "--name", "--name=ARG" or
// "--name ARG"; short ones as "-x", clustered ("-nv"), with their argument joined ("-bDIR"), or
// next ("-b DIR"); "--" ends the options; a lone "-" and anything else are operands, wherever
// they stand. Parsing stops at the first error; the options before it are kept. The error is in the
// user's language, the arguments it names shown by `shown`.
struct ParsedArguments {
  std::vector<ParsedOption> options;
  std::vector<std::string> operands;
  std::string error;  // what was wrong, or empty
};

ParsedArguments ParseArguments(std::span<const OptionRow> table,
                               const std::vector<std::string>& args,
                               const ShowArgument& shown = QuotedAsIs);

// The options' part of a help text, in the user's language: one aligned entry per option, folded
// to 79 columns between words, or between any two characters of Japanese text.
std::string OptionsHelp(std::span<const OptionRow> table);

struct Options {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  bool dry_run = false;
  bool verbose = false;
  bool recursive = false;
  bool keep_going = false;
  bool null_ends_paths = false;  // -0: NUL after each path, the report on standard error
  std::string backup_folder;     // empty: no backup
  std::string folder;
  std::string error;  // for kUsageError: what was wrong, or empty
};

// The arguments after the program's name. The options take effect in order: the first of --help,
// --version or an error decides. An error quotes the arguments it names; for a terminal, escaped
// as names are shown there (ShellQuoted), so that no argument can send a terminal a control
// sequence.
Options ParseOptions(const std::vector<std::string>& args, bool error_to_terminal = false);

// The help text (--help), in the user's language.
std::string Usage();

// What a usage error prints on standard error, as GNU programs do: the error, then where to read
// more ("Try 'emldatefix-cli --help' for more information.").
std::string UsageErrorText(std::string_view error);

}  // namespace emldatefix::cli
