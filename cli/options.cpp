#include "options.h"

namespace emldatefix::cli {

const std::string_view kUsage =
    "usage: emldatefix-cli [--dry-run] [--verbose] FOLDER\n"
    "\n"
    "Repairs the Date header of every *.eml message in FOLDER whose year was written 20xx\n"
    "for 19xx (xx from 80 to 99) and prints how many files were repaired.\n"
    "\n"
    "  --dry-run   change nothing; print the path of each file a run would repair\n"
    "  --verbose   print the path of each file as it is repaired\n"
    "  --help      print this text\n"
    "  --version   print the program's version\n";

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> folders;
  bool options_end = false;
  for (const std::string& arg : args) {
    if (options_end || arg.empty() || arg[0] != '-') {
      folders.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help") {
      options.action = Options::Action::kHelp;
      return options;
    } else if (arg == "--version") {
      options.action = Options::Action::kVersion;
      return options;
    } else {
      options.action = Options::Action::kUsageError;
      return options;
    }
  }
  if (folders.size() != 1 || folders[0].empty()) {
    options.action = Options::Action::kUsageError;
  } else {
    options.folder = folders[0];
  }
  return options;
}

}  // namespace emldatefix::cli
