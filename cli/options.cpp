#include "options.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace emldatefix::cli {

namespace {

// The program's options, in the order the help lists them. A new option is a row here and a case
// in ParseOptions.
enum OptionId { kDryRun, kVerbose, kRecursive, kKeepGoing, kBackup, kNull, kHelp, kVersion };
constexpr std::array<OptionRow, 8> kOptions{{
    {kDryRun, "dry-run", 'n', "", "change nothing; print the path of each file a run would repair"},
    {kVerbose, "verbose", 'v', "", "print the path of each file as it is repaired"},
    {kRecursive, "recursive", 'r', "",
     "also every folder below FOLDER, hidden ones included; links to folders are not followed"},
    {kKeepGoing, "keep-going", 'k', "",
     "after an error in a file, print it and go on with the next file; at the end, say how many "
     "files failed"},
    {kBackup, "backup", 'b', "DIR",
     "before a file is replaced, keep its original as DIR/<its path below FOLDER>; a file "
     "already there is never overwritten (that message fails instead). DIR and FOLDER may not "
     "lie inside each other"},
    {kNull, "null", '0', "",
     "end each printed path with NUL instead of a newline; the report goes to standard error"},
    {kHelp, "help", 'h', "", "print this text"},
    {kVersion, "version", 'V', "", "print the program's version"},
}};

// The width a help text is folded to.
constexpr std::size_t kHelpWidth = 79;

bool TakesArgument(const OptionRow& row) { return !row.argument.empty(); }

// The parts appended in turn. (GCC 12 at -O2 warns falsely about "text" + std::string, which
// inserts at the front: -Wrestrict.)
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

// "-n, --dry-run" or "-b, --backup=DIR"; a long-only option is indented as if it had a short one.
std::string Synopsis(const OptionRow& row) {
  std::string text = row.short_name != '\0' ? std::string{'-', row.short_name} + ", " : "    ";
  text += "--";
  text += row.long_name;
  if (TakesArgument(row)) {
    text += '=';
    text += row.argument;
  }
  return text;
}

}  // namespace

ParsedArguments ParseArguments(std::span<const OptionRow> table,
                               const std::vector<std::string>& args) {
  ParsedArguments parsed;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const auto row = std::find_if(table.begin(), table.end(),
                                    [name](const OptionRow& r) { return r.long_name == name; });
      if (row == table.end()) {
        parsed.error = Join({"unrecognized option '", arg, "'"});
        return parsed;
      }
      if (!TakesArgument(*row)) {
        if (equals != std::string_view::npos) {
          parsed.error = Join({"option '--", name, "' doesn't allow an argument"});
          return parsed;
        }
        parsed.options.push_back({&*row, ""});
      } else if (equals != std::string_view::npos) {
        parsed.options.push_back({&*row, std::string(body.substr(equals + 1))});
      } else if (i + 1 < args.size()) {
        parsed.options.push_back({&*row, args[++i]});
      } else {
        parsed.error = Join({"option '", arg, "' requires an argument"});
        return parsed;
      }
    } else {
      // A cluster of short options; one that takes an argument takes the rest of the cluster, or
      // the next argument when it ends the cluster.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const char letter = arg[j];
        const auto row = std::find_if(table.begin(), table.end(), [letter](const OptionRow& r) {
          return r.short_name != '\0' && r.short_name == letter;
        });
        if (row == table.end()) {
          parsed.error = Join({"invalid option -- '", std::string_view(&letter, 1), "'"});
          return parsed;
        }
        if (!TakesArgument(*row)) {
          parsed.options.push_back({&*row, ""});
        } else if (j + 1 < arg.size()) {
          parsed.options.push_back({&*row, arg.substr(j + 1)});
          break;
        } else if (i + 1 < args.size()) {
          parsed.options.push_back({&*row, args[++i]});
        } else {
          parsed.error =
              Join({"option requires an argument -- '", std::string_view(&letter, 1), "'"});
          return parsed;
        }
      }
    }
  }
  return parsed;
}

std::string OptionsHelp(std::span<const OptionRow> table) {
  std::size_t width = 0;
  for (const OptionRow& row : table) width = std::max(width, Synopsis(row).size());
  const std::size_t indent = 2 + width + 2;
  std::string text;
  for (const OptionRow& row : table) {
    const std::string synopsis = Synopsis(row);
    std::string line = "  ";
    line += synopsis;
    line.append(width - synopsis.size() + 2, ' ');
    // Folded between words; the lines after the first start under the first word.
    std::string_view rest = row.help;
    bool first_word = true;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string_view word = rest.substr(0, space);
      rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
      if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
        text += line;
        text += '\n';
        line.assign(indent, ' ');
        first_word = true;
      }
      if (!first_word) line += ' ';
      line += word;
      first_word = false;
    }
    text += line;
    text += '\n';
  }
  return text;
}

Options ParseOptions(const std::vector<std::string>& args) {
  const ParsedArguments parsed = ParseArguments(kOptions, args);
  Options options;
  bool backup_given = false;
  for (const ParsedOption& option : parsed.options) {
    backup_given = backup_given || option.row->id == kBackup;
    switch (option.row->id) {
      case kDryRun:
        options.dry_run = true;
        break;
      case kVerbose:
        options.verbose = true;
        break;
      case kRecursive:
        options.recursive = true;
        break;
      case kKeepGoing:
        options.keep_going = true;
        break;
      case kBackup:
        options.backup_folder = option.argument;
        break;
      case kNull:
        options.null_ends_paths = true;
        break;
      case kHelp:
        options.action = Options::Action::kHelp;
        return options;
      case kVersion:
        options.action = Options::Action::kVersion;
        return options;
    }
  }
  if (!parsed.error.empty()) {
    options.error = parsed.error;
  } else if (parsed.operands.empty()) {
    options.error = "missing FOLDER";
  } else if (parsed.operands.size() > 1) {
    options.error = Join({"extra operand '", parsed.operands[1], "'"});
  } else if (parsed.operands[0].empty()) {
    options.error = "FOLDER is empty";
  } else if (backup_given && options.backup_folder.empty()) {
    options.error = "the backup folder DIR is empty";
  } else {
    options.folder = parsed.operands[0];
    return options;
  }
  options.action = Options::Action::kUsageError;
  return options;
}

std::string Usage() {
  return "usage: emldatefix-cli [OPTION]... FOLDER\n"
         "\n"
         "Repairs the Date header of every *.eml message in FOLDER whose year was written 20xx\n"
         "for 19xx (xx from 80 to 99) and prints how many files were repaired.\n"
         "\n" +
         OptionsHelp(kOptions);
}

}  // namespace emldatefix::cli
