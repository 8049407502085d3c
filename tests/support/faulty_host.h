// A host that behaves like the system's until a chosen failure: the write that would take the new
// content past `fail_after_bytes`, or the commit (of every file, or of the one at
// `fail_commit_path`); the first `healthy_replacements` replacements of a run do not fail.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "support/pass_through_host.h"

namespace emldatefix::testing {

class FaultyHost : public PassThroughHost {
 public:
  std::size_t fail_after_bytes = std::numeric_limits<std::size_t>::max();
  bool fail_commit = false;
  std::string fail_commit_path;
  int error_number = 101;  // what the failure raises
  int healthy_replacements = 0;
  int replacements_started = 0;

  std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override;
};

}  // namespace emldatefix::testing
