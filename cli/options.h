// The command line of emldatefix-cli.
#pragma once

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
  std::string_view help;
};

struct ParsedOption {
  const OptionRow* row;
  std::string argument;  // empty for a flag
};

// A command line split the way GNU programs do: long options as "--name", "--name=ARG" or
// "--name ARG"; short ones as "-x", clustered ("-nv"), with their argument joined ("-bDIR"), or
// next ("-b DIR"); "--" ends the options; a lone "-" and anything else are operands, wherever
// they stand. Parsing stops at the first error; the options before it are kept.
struct ParsedArguments {
  std::vector<ParsedOption> options;
  std::vector<std::string> operands;
  std::string error;  // what was wrong, or empty
};

ParsedArguments ParseArguments(std::span<const OptionRow> table,
                               const std::vector<std::string>& args);

// The options' part of a help text: one aligned line per option.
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
// --version or an error decides.
Options ParseOptions(const std::vector<std::string>& args);

// The help text (--help), also printed after a usage error.
std::string Usage();

}  // namespace emldatefix::cli
