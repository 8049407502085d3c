/*
 * Stands between the POSIX host and its system calls so that tests can log them, make them fail or
 * act around them. Each override first passes Enter, which asks Decide for an error; with one, the
 * call is skipped and reports failure through errno. Otherwise the PosixCalls version runs and its
 * result goes through Leave, which runs `after`. Calls on a descriptor are logged by file name,
 * looked up in names_, which Opened fills and Close empties under the mutex.
 */
#include "support/test_calls.h"

#include <cerrno>

namespace emldatefix::testing {

std::vector<std::string> TestCalls::Calls(const std::string& call) const {
  std::vector<std::string> calls;
  for (const std::string& entry : Log()) {
    // The space ends the name, so "open" does not also match "openat" entries.
    if (entry.starts_with(call + " ")) calls.push_back(entry);
  }
  return calls;
}

bool TestCalls::Enter(const std::string& call, const std::string& name) {
  // Decide gives an errno value, or 0 to let the call go ahead.
  const int error = Decide(call, name);
  if (error == 0) return true;
  errno = error;
  return false;
}

// The real call has already been made when this runs, as it is evaluated for the `result`
// argument. `after` sees failed calls too, but not those that Enter turned down.
template <class Result>
Result TestCalls::Leave(const std::string& call, const std::string& name, Result result) {
  if (after) {
    // `after` may make system calls of its own; the host must still see the errno of the call it
    // made.
    const int error = errno;
    after(call, name);
    errno = error;
  }
  return result;
}

// Returns a copy, so that the name stays good once the lock is released. A descriptor not opened
// through this object gives an empty name.
std::string TestCalls::NameOf(int fd) const {
  const std::lock_guard lock(mutex_);
  const auto name = names_.find(fd);
  return name == names_.end() ? "" : name->second;
}

// A failed open records nothing. The lock ends before Leave, so `after` runs without it.
int TestCalls::Opened(const std::string& call, const char* name, int fd) {
  if (fd >= 0) {
    const std::lock_guard lock(mutex_);
    names_[fd] = name;
  }
  return Leave(call, name, fd);
}

int TestCalls::Open(const char* path, int flags) {
  if (!Enter("open", path)) return -1;
  return Opened("open", path, PosixCalls::Open(path, flags));
}

int TestCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  if (!Enter("openat", name)) return -1;
  return Opened("openat", name, PosixCalls::OpenAt(folder, name, flags, mode));
}

int TestCalls::Hold(int folder, const char* name) {
  if (!Enter("hold", name)) return -1;
  return Opened("hold", name, PosixCalls::Hold(folder, name));
}

ssize_t TestCalls::Read(int fd, void* data, std::size_t size) {
  if (!Enter("read", NameOf(fd))) return -1;
  return Leave("read", NameOf(fd), PosixCalls::Read(fd, data, size));
}

ssize_t TestCalls::Write(int fd, const void* data, std::size_t size) {
  if (!Enter("write", NameOf(fd))) return -1;
  return Leave("write", NameOf(fd), PosixCalls::Write(fd, data, size));
}

int TestCalls::Close(int fd) {
  // The name is taken and erased before the real close. Once descriptor 7 is closed, another
  // thread may be given 7 again, and erasing later would drop the new file's name.
  const std::string name = NameOf(fd);
  {
    const std::lock_guard lock(mutex_);
    names_.erase(fd);
  }
  // A close that fails still frees the descriptor.
  if (!Enter("close", name)) {
    // The real close may change errno, so the chosen error is put back over it.
    const int error = errno;
    PosixCalls::Close(fd);
    errno = error;
    return -1;
  }
  return Leave("close", name, PosixCalls::Close(fd));
}

int TestCalls::Stat(int fd, struct stat* status) {
  if (!Enter("fstat", NameOf(fd))) return -1;
  return Leave("fstat", NameOf(fd), PosixCalls::Stat(fd, status));
}

int TestCalls::StatChangesAt(int folder, const char* name, struct stat* status) {
  if (!Enter("statx", name)) return -1;
  return Leave("statx", name, PosixCalls::StatChangesAt(folder, name, status));
}

int TestCalls::StatAt(int folder, const char* name, struct stat* status, int flags) {
  if (!Enter("fstatat", name)) return -1;
  return Leave("fstatat", name, PosixCalls::StatAt(folder, name, status, flags));
}

int TestCalls::AccessAt(int folder, const char* name, int mode, int flags) {
  if (!Enter("faccessat", name)) return -1;
  return Leave("faccessat", name, PosixCalls::AccessAt(folder, name, mode, flags));
}

int TestCalls::ChangeOwner(int fd, uid_t owner, gid_t group) {
  if (!Enter("fchown", NameOf(fd))) return -1;
  return Leave("fchown", NameOf(fd), PosixCalls::ChangeOwner(fd, owner, group));
}

int TestCalls::ChangeMode(int fd, mode_t mode) {
  if (!Enter("fchmod", NameOf(fd))) return -1;
  return Leave("fchmod", NameOf(fd), PosixCalls::ChangeMode(fd, mode));
}

int TestCalls::ChangeTimes(int fd, const struct timespec times[2]) {
  if (!Enter("futimens", NameOf(fd))) return -1;
  return Leave("futimens", NameOf(fd), PosixCalls::ChangeTimes(fd, times));
}

// Logged apart from "read", so a test can fail one way of reading and leave the other working.
ssize_t TestCalls::ReadIfInMemory(int fd, void* data, std::size_t size) {
  if (!Enter("preadv2", NameOf(fd))) return -1;
  return Leave("preadv2", NameOf(fd), PosixCalls::ReadIfInMemory(fd, data, size));
}

int TestCalls::Advise(int fd, off_t offset, off_t size, int advice) {
  // posix_fadvise returns its error number instead of -1, so the chosen error, which Enter left in
  // errno, is returned in the same way.
  if (!Enter("fadvise", NameOf(fd))) return errno;
  return Leave("fadvise", NameOf(fd), PosixCalls::Advise(fd, offset, size, advice));
}

int TestCalls::Sync(int fd) {
  if (!Enter("fsync", NameOf(fd))) return -1;
  return Leave("fsync", NameOf(fd), PosixCalls::Sync(fd));
}

int TestCalls::RenameAt(int from_folder, const char* from, int to_folder, const char* to) {
  // Both names make up one, as in "a.tmp a.eml". names_ is not updated: a descriptor opened as
  // a.tmp is still logged as a.tmp after the rename.
  if (!Enter("renameat", std::string(from) + " " + to)) return -1;
  return Leave("renameat", std::string(from) + " " + to,
               PosixCalls::RenameAt(from_folder, from, to_folder, to));
}

int TestCalls::UnlinkAt(int folder, const char* name, int flags) {
  if (!Enter("unlinkat", name)) return -1;
  return Leave("unlinkat", name, PosixCalls::UnlinkAt(folder, name, flags));
}

int TestCalls::LinkAt(int from_folder, const char* from, int to_folder, const char* to) {
  if (!Enter("linkat", std::string(from) + " " + to)) return -1;
  return Leave("linkat", std::string(from) + " " + to,
               PosixCalls::LinkAt(from_folder, from, to_folder, to));
}

int TestCalls::MakeFolderAt(int folder, const char* name, mode_t mode) {
  if (!Enter("mkdirat", name)) return -1;
  return Leave("mkdirat", name, PosixCalls::MakeFolderAt(folder, name, mode));
}

dirent* TestCalls::ReadDir(DIR* folder) {
  // readdir returns null both at the end and on failure, and only errno tells them apart; Enter
  // has set it here. A DIR has no entry in names_, so the name is empty.
  if (!Enter("readdir", "")) return nullptr;
  return Leave("readdir", "", PosixCalls::ReadDir(folder));
}

int TestCalls::CloseDir(DIR* folder) {
  // Enter's answer is ignored: a chosen failure does not stop the call, and the result is that of
  // the real one.
  Enter("closedir", "");  // a listing is always closed
  return Leave("closedir", "", PosixCalls::CloseDir(folder));
}

}  // namespace emldatefix::testing
