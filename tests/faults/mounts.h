// File systems that a test mounts on one of its folders, for as long as the test runs, in a mount
// namespace of the test's own process (and the programs it starts), so that nothing is left
// mounted for the machine. Mounting needs privileges that a machine may not grant: the makers
// return null then, and the test skips.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace emldatefix::testing {

class ScopedMount {
 public:
  // A tmpfs of `bytes` bytes on the empty folder `at`.
  static std::unique_ptr<ScopedMount> Tmpfs(const std::string& at, std::size_t bytes);
  // The folder `at` again on itself, read-only.
  static std::unique_ptr<ScopedMount> ReadOnly(const std::string& at);
  // The folder `from` on the folder `at` as well: one folder under two paths.
  static std::unique_ptr<ScopedMount> Bind(const std::string& from, const std::string& at);

  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

 private:
  explicit ScopedMount(std::string at) : at_(std::move(at)) {}
  std::string at_;
};

}  // namespace emldatefix::testing
