// The host layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "errors.h"
#include "host.h"

namespace emldatefix {

const char kPathSeparator = '/';

namespace {

// The one place where the system's error numbers become the program's.
int ProgramErrorNumber(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return 5;
    case ENOSPC:
    case EDQUOT:
      return 101;
    default:
      return error;
  }
}

[[noreturn]] void RaiseSystemError(int error = errno) { throw IoError(ProgramErrorNumber(error)); }

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { ::close(fd_); }

  std::size_t Read(char* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) RaiseSystemError();
    }
  }

  void Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) < 0) RaiseSystemError();
  }

 private:
  int fd_;
};

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string temp_path, std::string target, mode_t mode,
                  std::optional<std::pair<uid_t, gid_t>> owner)
      : fd_(fd),
        temp_path_(std::move(temp_path)),
        target_(std::move(target)),
        mode_(mode),
        owner_(owner) {}

  ~PosixOutputFile() override {
    if (flusher_.joinable()) flusher_.join();
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_path_.c_str());
  }

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = ::write(fd_, data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        RaiseSystemError();
      }
      data += put;
      size -= static_cast<std::size_t>(put);
      written_ += static_cast<off_t>(put);
    }
    StartWriteback();
  }

  void StartCommit() override {
    if (flusher_.joinable()) return;
    try {
      // The thread only touches this file's descriptor and settings until it is joined.
      flusher_ = std::thread([this] {
        try {
          MakeDurable();
        } catch (...) {
          flush_error_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: Commit() flushes the file itself.
    }
  }

  void Commit() override {
    if (flusher_.joinable()) {
      flusher_.join();
      if (flush_error_) std::rethrow_exception(flush_error_);
    } else {
      MakeDurable();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) RaiseSystemError();
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) RaiseSystemError();
    committed_ = true;
  }

 private:
  // A large file is handed to the disk piece by piece while the rest is still being written, so
  // that little is left for the flush at its end. Only a start: nothing waits for it here, and a
  // failure shows in the flush.
  void StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr off_t kWritebackStep = 8 << 20;
    if (written_ - written_back_ < kWritebackStep) return;
    ::sync_file_range(fd_, written_back_, written_ - written_back_, SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
#endif
  }

  // The new content and its permissions on disk, before it may take the old file's place.
  void MakeDurable() {
    if (::fchmod(fd_, mode_) != 0) RaiseSystemError();
    // Only a privileged process may give a file away; the others keep their own owner.
    if (owner_ && ::fchown(fd_, owner_->first, owner_->second) != 0 && errno != EPERM) {
      RaiseSystemError();
    }
    if (::fsync(fd_) != 0) RaiseSystemError();
  }

  int fd_;
  std::string temp_path_;
  std::string target_;
  mode_t mode_;
  std::optional<std::pair<uid_t, gid_t>> owner_;
  bool committed_ = false;
  off_t written_ = 0;
  off_t written_back_ = 0;  // where the writeback started so far ends
  std::thread flusher_;     // running MakeDurable() after StartCommit()
  std::exception_ptr flush_error_;
};

// The file that writing to `path` changes: the one a link points at, or `path` itself.
std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) RaiseSystemError();
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

class PosixHost : public Host {
 public:
  std::vector<std::string> ListFolder(const std::string& folder) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    // Non-blocking, so that a FIFO with nobody writing to it cannot hold the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      // As on Windows, a missing folder is told apart from a missing file.
      struct stat folder;
      if (errno == ENOENT && ::stat(FolderOf(path).c_str(), &folder) != 0)
        RaiseSystemError(ENOTDIR);
      RaiseSystemError();
    }
    auto file = std::make_unique<PosixInputFile>(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) RaiseSystemError();
    // Only regular files are messages; a folder or a device named like one is refused.
    if (!S_ISREG(st.st_mode)) RaiseSystemError(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return file;
  }

  void CheckReplaceable(const std::string& path) override { Check(ResolveLink(path)); }

  std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override {
    const std::string target = ResolveLink(path);
    const std::optional<struct stat> old = Check(target);
    std::string temp_path = FolderOf(target) + "/.emldatefix-XXXXXX";
    const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd < 0) RaiseSystemError();
    if (!old)
      return std::make_unique<PosixOutputFile>(fd, temp_path, target, NewFileMode(), std::nullopt);
    return std::make_unique<PosixOutputFile>(fd, temp_path, target, old->st_mode & 07777,
                                             std::make_pair(old->st_uid, old->st_gid));
  }

 private:
  // Raises the error that replacing `target` would meet; returns its status when it exists.
  static std::optional<struct stat> Check(const std::string& target) {
    std::optional<struct stat> old;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
      old = st;
      if (!S_ISREG(st.st_mode)) RaiseSystemError(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
      // A file that grants write to nobody is read-only, for root as well.
      if ((st.st_mode & 0222) == 0) RaiseSystemError(EACCES);
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) RaiseSystemError();
    } else if (errno != ENOENT) {
      RaiseSystemError();
    }
    if (::faccessat(AT_FDCWD, FolderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      RaiseSystemError();
    }
    return old;
  }
};

}  // namespace

Host& SystemHost() {
  static PosixHost host;
  return host;
}

}  // namespace emldatefix
