// The command line of emldatefix-cli.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emldatefix::cli {

struct Options {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  bool dry_run = false;
  bool verbose = false;
  std::string folder;
};

// The arguments after the program's name.
Options ParseOptions(const std::vector<std::string>& args);

extern const std::string_view kUsage;

}  // namespace emldatefix::cli
