// The system's host, as a base for test hosts that change or watch one of its operations.
#pragma once

#include "repair/host.h"

namespace emldatefix::testing {

class PassThroughHost : public Host {
 public:
  std::vector<std::string> ListFolder(const std::string& folder) override {
    return SystemHost().ListFolder(folder);
  }
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return SystemHost().OpenRead(path);
  }
  void CheckReplaceable(const std::string& path) override { SystemHost().CheckReplaceable(path); }
  std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override {
    return SystemHost().CreateReplacement(path);
  }
};

}  // namespace emldatefix::testing
