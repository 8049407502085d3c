// A host that behaves like the system's until a chosen failure: the write that would take a new
// file's content past `fail_after_bytes`, or the commit (of every file, or of the one replacing
// `fail_commit_name`); the first `healthy_replacements` replacements of a run do not fail. Or
// until a chosen change: `before_commit` runs just before each commit, with the name of the entry
// whose replacement it is.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "errors.h"
#include "host.h"

namespace emldatefix::testing {

class FaultyHost : public Host {
 public:
  std::size_t fail_after_bytes = std::numeric_limits<std::size_t>::max();
  bool fail_commit = false;
  std::string fail_commit_name;
  IoError error{ErrorKind::kDiskFull, 28};  // what the failure raises
  int healthy_replacements = 0;
  int replacements_started = 0;
  std::function<void(const std::string& name)> before_commit;

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override;
  std::unique_ptr<Folder> MakeFolder(const std::string& path) override;
};

}  // namespace emldatefix::testing
