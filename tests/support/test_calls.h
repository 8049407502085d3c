// The POSIX host's system calls with failures and changes put in on purpose: a call of a chosen
// kind fails with a chosen error instead of being made, an action runs just before or after a
// call, and every call is logged with the name of the file it concerns.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/posix/host_posix.h"
#include "support/call_faults.h"

namespace emldatefix::testing {

class TestCalls : public PosixCalls, public CallFaults<int> {
 public:
  // Runs after every call that was made, as `before` runs before it.
  std::function<void(const std::string& call, const std::string& name)> after;

  // The calls in the log with this name.
  std::vector<std::string> Calls(const std::string& call) const;

  int Open(const char* path, int flags) override;
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override;
  int Hold(int folder, const char* name) override;
  ssize_t Read(int fd, void* data, std::size_t size) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  int Close(int fd) override;
  int Stat(int fd, struct stat* status) override;
  int StatAt(int folder, const char* name, struct stat* status, int flags) override;
  int StatChangesAt(int folder, const char* name, struct stat* status) override;
  int AccessAt(int folder, const char* name, int mode, int flags) override;
  int ChangeOwner(int fd, uid_t owner, gid_t group) override;
  int ChangeMode(int fd, mode_t mode) override;
  int ChangeTimes(int fd, const struct timespec times[2]) override;
  int Sync(int fd) override;
  int Advise(int fd, off_t offset, off_t size, int advice) override;
  ssize_t ReadIfInMemory(int fd, void* data, std::size_t size) override;
  int RenameAt(int from_folder, const char* from, int to_folder, const char* to) override;
  int UnlinkAt(int folder, const char* name, int flags) override;
  int LinkAt(int from_folder, const char* from, int to_folder, const char* to) override;
  int MakeFolderAt(int folder, const char* name, mode_t mode) override;
  dirent* ReadDir(DIR* folder) override;
  int CloseDir(DIR* folder) override;

 private:
  // Logs the call and runs `before`; false when the call is to fail (errno is then set).
  bool Enter(const std::string& call, const std::string& name);
  // Runs `after`; returns `result` with errno as the call left it.
  template <class Result>
  Result Leave(const std::string& call, const std::string& name, Result result);
  std::string NameOf(int fd) const;
  // Knows `fd`, if opened, by `name`, and leaves the call.
  int Opened(const std::string& call, const char* name, int fd);

  std::map<int, std::string> names_;  // of the open descriptors
};

}  // namespace emldatefix::testing
