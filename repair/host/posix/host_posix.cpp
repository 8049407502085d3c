// The host layer on Linux and other POSIX systems. Everything is done relative to descriptors of
// open folders, so a folder moved or renamed during a run stays the folder the run works in, and
// a replacement is bound to the very file that was read.
#include "host/posix/host_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>
#include <utility>

namespace emldatefix {

const char kPathSeparator = '/';

namespace {

// The one place where the system's error numbers get their kind; every other number is shown as
// it is.
ErrorKind KindOf(int error) {
  switch (error) {
    case ENOENT:
      return ErrorKind::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ErrorKind::kInvalidFileName;
    case EMFILE:
    case ENFILE:
      return ErrorKind::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case ENXIO:  // a socket or a device without its driver
      return ErrorKind::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kDiskFull;
    default:
      return ErrorKind::kOther;
  }
}

[[noreturn]] void Raise(int error = errno) { throw SystemError(error); }

#ifdef O_PATH
// A folder reached through a link is only worked in, never listed: it need not be readable.
constexpr int kLinkedFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLinkedFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking, so that a FIFO put in a file's place cannot hold the run; never through a link.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr int kMaxLinks = 40;

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd(PosixCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : calls_(other.calls_), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) calls_->Close(fd_);
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, raising the failure of the close: the last chance to hear of a failed write.
  // Nothing where it is closed already.
  void Close() {
    if (fd_ >= 0 && calls_->Close(release()) != 0) Raise();
  }

 private:
  PosixCalls* calls_;
  int fd_;
};

// A listing in progress, closed when it goes.
struct DirCloser {
  PosixCalls* calls;
  void operator()(DIR* dir) const { calls->CloseDir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A file held by a descriptor, closed when it goes.
class HeldFd : public Held {
 public:
  explicit HeldFd(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

FileId IdOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// An open folder, shared by the files opened in it and their replacements.
struct FolderHandle {
  explicit FolderHandle(UniqueFd&& opened) : fd(std::move(opened)) {}

  UniqueFd fd;
  struct stat status {};
  std::string place;  // "<device>:<inode>/": the same for every path that leads to the folder
  // Whether its file system may read from memory only (RWF_NOWAIT); not once it refused such a
  // read as unknown: its files then ask no more. Set by the threads working ahead too.
  std::atomic<bool> reads_if_in_memory{true};
};

std::shared_ptr<FolderHandle> MakeFolderHandle(PosixCalls& calls, int fd) {
  auto folder = std::make_shared<FolderHandle>(UniqueFd(calls, fd));
  if (calls.Stat(fd, &folder->status) != 0) Raise();
  folder->place =
      std::to_string(folder->status.st_dev) + ":" + std::to_string(folder->status.st_ino) + "/";
  return folder;
}

// A new file, readable and writable by its owner only until it takes the owner and permissions
// of the file it was made like.
class PosixNewFile : public NewFile {
 public:
  PosixNewFile(PosixCalls& calls, std::shared_ptr<FolderHandle> folder, std::string name, int fd,
               const struct stat& like, bool keep_times)
      : calls_(calls),
        folder_(std::move(folder)),
        name_(std::move(name)),
        fd_(calls, fd),
        like_(like),
        keep_times_(keep_times) {}

  ~PosixNewFile() override {
    if (!name_.empty()) calls_.UnlinkAt(folder_->fd.get(), name_.c_str(), 0);
  }

  void Write(const char* data, std::size_t size) override {
    for (std::size_t left = size; left > 0;) {
      const ssize_t put = calls_.Write(fd_.get(), data, left);
      if (put < 0) {
        if (errno == EINTR) continue;
        Raise();
      }
      data += put;
      left -= static_cast<std::size_t>(put);
    }
  }

  void WriteBack(std::uint64_t offset, std::uint64_t size) override {
    calls_.WriteBack(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(size));
  }

  // The owner comes first: giving a file away clears its set-user-ID and set-group-ID bits, which
  // the mode then sets again. Only a privileged process may give a file away; the others keep
  // their own owner. Only this file's descriptor is touched.
  void Flush() override {
    if (calls_.ChangeOwner(fd_.get(), like_.st_uid, like_.st_gid) != 0 && errno != EPERM) Raise();
    if (calls_.ChangeMode(fd_.get(), like_.st_mode & 07777) != 0) Raise();
    // As `cp -p` keeps them: a restore that keeps times finds the original's.
    const struct timespec times[2] = {like_.st_atim, like_.st_mtim};
    if (keep_times_ && calls_.ChangeTimes(fd_.get(), times) != 0) Raise();
    if (calls_.Sync(fd_.get()) != 0) Raise();
    struct stat status;
    if (calls_.Stat(fd_.get(), &status) != 0) Raise();
    id_ = IdOf(status);
    // Closed here too, on the flush's own thread: on a share the close waits for the server.
    fd_.Close();
  }

  FileId Id() override { return id_; }

  bool Name(const std::string& name) override {
    fd_.Close();
    const int folder = folder_->fd.get();
    if (calls_.LinkAt(folder, name_.c_str(), folder, name.c_str()) != 0) {
      if (errno == EEXIST) return false;
      Raise();
    }
    calls_.UnlinkAt(folder, name_.c_str(), 0);
    name_.clear();
    return true;
  }

  std::unique_ptr<Held> Replace(const std::string& name, const FileId& id) override {
    fd_.Close();
    const int folder = folder_->fd.get();
    // The original is held across the rename, so that its blocks are not freed in the rename
    // itself (on some file systems, ext4 mounted with `discard`, that waits for the disk): the
    // run lets go of it on a thread of its own.
    UniqueFd original(calls_, calls_.Hold(folder, name.c_str()));
    struct stat now;
    if (calls_.StatChangesAt(folder, name.c_str(), &now) != 0) Raise();
    if (IdOf(now) != id) Raise(ENOENT);
    if (calls_.RenameAt(folder, name_.c_str(), folder, name.c_str()) != 0) Raise();
    name_.clear();
    if (original.get() < 0) return nullptr;
    return std::make_unique<HeldFd>(std::move(original));
  }

 private:
  PosixCalls& calls_;
  std::shared_ptr<FolderHandle> folder_;
  std::string name_;  // while it is this file's
  UniqueFd fd_;
  struct stat like_;
  bool keep_times_;
  FileId id_;
};

class PosixMessageFile : public MessageFile {
 public:
  // `status`: what the file was when it was opened.
  PosixMessageFile(PosixCalls& calls, std::shared_ptr<FolderHandle> folder, std::string name,
                   UniqueFd fd, const struct stat& status)
      : calls_(calls),
        folder_(std::move(folder)),
        name_(std::move(name)),
        fd_(std::move(fd)),
        status_(status) {}

  std::size_t Read(char* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = calls_.Read(fd_.get(), data, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) Raise();
    }
  }

  InMemory ReadIfInMemory(char* data, std::size_t size, std::size_t& read) override {
    read = 0;
    if (!folder_->reads_if_in_memory.load(std::memory_order_relaxed)) return InMemory::kCannotTell;
    const ssize_t got = calls_.ReadIfInMemory(fd_.get(), data, size);
    if (got >= 0) {
      read = static_cast<std::size_t>(got);
      return InMemory::kYes;
    }
    if (errno == EAGAIN) return InMemory::kNo;
    // A file system without such reads (a file system in user space, a share).
    if (errno == EOPNOTSUPP || errno == EINVAL) {
      folder_->reads_if_in_memory.store(false, std::memory_order_relaxed);
      return InMemory::kCannotTell;
    }
    Raise();
  }

  void Advise(Advice advice, std::uint64_t offset, std::uint64_t size) override {
    calls_.Advise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(size),
                  advice == Advice::kSoon ? POSIX_FADV_WILLNEED : POSIX_FADV_SEQUENTIAL);
  }

  bool Unchanged() override {
    struct stat now;
    if (calls_.StatChangesAt(folder_->fd.get(), name_.c_str(), &now) != 0) return false;
    // The change time moves with every change of the content, the permissions or the links.
    return S_ISREG(now.st_mode) && IdOf(now) == IdOf(status_) && now.st_mode == status_.st_mode &&
           now.st_nlink == status_.st_nlink && now.st_size == status_.st_size &&
           now.st_ctim.tv_sec == status_.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == status_.st_ctim.tv_nsec;
  }

  void Rewind() override {
    if (calls_.Seek(fd_.get(), 0, SEEK_SET) < 0) Raise();
  }

  // Made when first asked for: a run that has no replacement waiting never asks.
  const std::string& Place() const override {
    if (place_.empty()) place_ = folder_->place + name_;
    return place_;
  }

  FileId Id() override { return IdOf(status_); }
  std::uint64_t Size() override { return static_cast<std::uint64_t>(status_.st_size); }
  std::shared_ptr<Folder> Holder() override;
  const std::string& Name() const override { return name_; }

  void CheckReplaceable() override {
    const struct stat& status = status_;
    // A file that grants write to nobody is read-only, for root as well.
    if ((status.st_mode & 0222) == 0) Raise(EACCES);
    const int folder = folder_->fd.get();
    if (calls_.AccessAt(folder, name_.c_str(), W_OK, AT_EACCESS) != 0) Raise();
    // The new file is made in the folder, then renamed over the old one.
    if (calls_.AccessAt(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) Raise();
    // In a folder with the sticky bit, only the owner of a file or of the folder may rename over
    // it (or a privileged process).
    const uid_t user = ::geteuid();
    if ((folder_->status.st_mode & S_ISVTX) != 0 && user != 0 && user != status.st_uid &&
        user != folder_->status.st_uid) {
      Raise(EPERM);
    }
  }

  const struct stat& Status() const { return status_; }

 private:
  PosixCalls& calls_;
  std::shared_ptr<FolderHandle> folder_;
  std::string name_;
  UniqueFd fd_;
  mutable std::string place_;
  struct stat status_;
};

FileStatus::Type StatusTypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileStatus::Type::kFile;
  if (S_ISDIR(mode)) return FileStatus::Type::kFolder;
  if (S_ISLNK(mode)) return FileStatus::Type::kLink;
  return FileStatus::Type::kOther;
}

class PosixFolder : public Folder {
 public:
  PosixFolder(PosixCalls& calls, std::shared_ptr<FolderHandle> folder)
      : calls_(calls), folder_(std::move(folder)) {}

  FileId Id() override { return IdOf(folder_->status); }

  std::vector<FolderEntry> List() override {
    // A descriptor of its own, so that the listing starts at the beginning every time.
    const int fd = calls_.OpenAt(folder_->fd.get(), ".", kFolderFlags, 0);
    if (fd < 0) Raise();
    UniqueFd owned(calls_, fd);
    const UniqueDir listing(calls_.OpenDir(fd), {&calls_});
    if (listing == nullptr) Raise();
    owned.release();
    std::vector<FolderEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = calls_.ReadDir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) Raise();
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), TypeOf(*entry)});
    }
    return entries;
  }

  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    // What the listing shows as a regular file is opened for reading at once, as tar and cp open
    // a file: never waiting (O_NONBLOCK), never through a link, never as a controlling terminal.
    // Whatever else it is by now is refused unread. A name that is a link by now is looked at.
    if (entry.type == FolderEntry::Type::kFile) {
      const int fd = calls_.OpenAt(folder_->fd.get(), entry.name.c_str(), kReadFlags, 0);
      if (fd >= 0) return Opened(folder_, entry.name, UniqueFd(calls_, fd));
      if (errno != ELOOP) RaiseMissing(*folder_);
    }
    return LookAndOpen(entry.name);
  }

  std::optional<FileStatus> Status(const std::string& name) override {
    struct stat status;
    if (calls_.StatAt(folder_->fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      Raise();
    }
    return FileStatus{StatusTypeOf(status.st_mode), IdOf(status),
                      static_cast<std::uint64_t>(status.st_size)};
  }

  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    std::unique_ptr<Folder> folder = Subfolder(name);
    if (folder != nullptr || errno == ENOTDIR || errno == ELOOP) return folder;
    if (errno == ENOENT) Raise(ENOTDIR);  // a folder that is gone
    Raise();
  }

  std::unique_ptr<Folder> OpenParent() override {
    int fd = calls_.OpenAt(folder_->fd.get(), "..", kFolderFlags, 0);
    // A folder that may be passed through but not listed is only passed through.
    if (fd < 0 && errno == EACCES)
      fd = calls_.OpenAt(folder_->fd.get(), "..", kLinkedFolderFlags, 0);
    if (fd < 0) Raise();
    return std::make_unique<PosixFolder>(calls_, MakeFolderHandle(calls_, fd));
  }

  std::unique_ptr<Folder> MakeSubfolder(const std::string& name, bool& made) override {
    made = calls_.MakeFolderAt(folder_->fd.get(), name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) Raise();
    std::unique_ptr<Folder> folder = Subfolder(name);
    if (folder == nullptr) Raise(errno == ELOOP || errno == ENOENT ? ENOTDIR : errno);
    return folder;
  }

  std::unique_ptr<NewFile> Create(const std::string& name, MessageFile& like,
                                  bool keep_times) override {
    const int fd = calls_.OpenAt(folder_->fd.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return nullptr;
      Raise();
    }
    const struct stat& status = dynamic_cast<PosixMessageFile&>(like).Status();
    return std::make_unique<PosixNewFile>(calls_, folder_, name, fd, status, keep_times);
  }

  LinkResult Link(Folder& from, const std::string& from_name, const std::string& name) override {
    if (calls_.LinkAt(dynamic_cast<PosixFolder&>(from).folder_->fd.get(), from_name.c_str(),
                      folder_->fd.get(), name.c_str()) == 0) {
      return LinkResult::kLinked;
    }
    switch (errno) {
      case EEXIST:
        return LinkResult::kExists;
      case EXDEV:   // another file system
      case EPERM:   // a file system without hard links, or links this user may not make
      case EMLINK:  // too many links already
        return LinkResult::kCannotLink;
      default:
        Raise();
    }
  }

  bool Remove(const std::string& name, const FileId& id) override {
    struct stat status;
    return calls_.StatAt(folder_->fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdOf(status) == id && calls_.UnlinkAt(folder_->fd.get(), name.c_str(), 0) == 0;
  }

  void Flush() override {
    if (calls_.Sync(folder_->fd.get()) == 0) return;
    // A folder reached through a link is held only to work in: flushed through a descriptor of
    // its own, where this user may read it.
    if (errno != EBADF) Raise();
    const int fd = calls_.OpenAt(folder_->fd.get(), ".", kFolderFlags, 0);
    if (fd < 0 && errno == EACCES) return;
    if (fd < 0) Raise();
    UniqueFd folder(calls_, fd);
    if (calls_.Sync(fd) != 0) Raise();
  }

 private:
  // The message read through `fd`, opened by `name` in `folder`, once its descriptor shows a
  // regular file; what is not is closed unread and refused.
  std::unique_ptr<MessageFile> Opened(std::shared_ptr<FolderHandle> folder, std::string name,
                                      UniqueFd fd) {
    struct stat status;
    if (calls_.Stat(fd.get(), &status) != 0) Raise();
    if (S_ISDIR(status.st_mode)) Raise(EISDIR);
    if (!S_ISREG(status.st_mode)) Raise(EACCES);
    return std::make_unique<PosixMessageFile>(calls_, std::move(folder), std::move(name),
                                              std::move(fd), status);
  }

  // Where the listing cannot tell (a link, an unknown type) or shows no regular file: what the
  // name leads to is looked at first, and only a regular file is opened for reading, so that a
  // FIFO or a device in the folder is never opened (an open for reading lets a FIFO's writer go;
  // a device's open may do anything). A link is followed by hand, one step at a time.
  std::unique_ptr<MessageFile> LookAndOpen(std::string name) {
    std::shared_ptr<FolderHandle> folder = folder_;
    for (int links = 0;; ++links) {
      struct stat status;
      if (calls_.StatAt(folder->fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        RaiseMissing(*folder);
      }
      if (S_ISLNK(status.st_mode)) {
        if (links == kMaxLinks) Raise(ELOOP);
        std::tie(folder, name) = FollowLink(std::move(folder), name);
        continue;
      }
      if (S_ISDIR(status.st_mode)) Raise(EISDIR);
      if (!S_ISREG(status.st_mode)) Raise(EACCES);
      const int fd = calls_.OpenAt(folder->fd.get(), name.c_str(), kReadFlags, 0);
      if (fd < 0) {
        // A link again by now: looked at again.
        if (errno == ELOOP && links < kMaxLinks) continue;
        RaiseMissing(*folder);
      }
      return Opened(std::move(folder), std::move(name), UniqueFd(calls_, fd));
    }
  }

  // The sub-folder `name`, not followed where it is a link; null with errno set when it cannot be
  // opened as a folder.
  std::unique_ptr<Folder> Subfolder(const std::string& name) {
    const int fd = calls_.OpenAt(folder_->fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFolder>(calls_, MakeFolderHandle(calls_, fd));
  }

  // Raises the error of a name that could not be reached in `folder`: a missing file in a folder
  // that is itself gone is a folder that disappeared.
  [[noreturn]] void RaiseMissing(const FolderHandle& folder) {
    const int error = errno;
    struct stat status;
    if (error == ENOENT && calls_.Stat(folder.fd.get(), &status) == 0 && status.st_nlink == 0)
      Raise(ENOTDIR);
    Raise(error);
  }

  static FolderEntry::Type TypeOf(const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    switch (entry.d_type) {
      case DT_REG:
        return FolderEntry::Type::kFile;
      case DT_DIR:
        return FolderEntry::Type::kFolder;
      case DT_UNKNOWN:
      case DT_LNK:
        return FolderEntry::Type::kUnknown;
      default:
        return FolderEntry::Type::kOther;
    }
#else
    (void)entry;
    return FolderEntry::Type::kUnknown;
#endif
  }

  // One step along the link `name` in `folder`: the folder its target names and the target's last
  // part. The folder is opened here, once; nothing resolves a path later.
  std::pair<std::shared_ptr<FolderHandle>, std::string> FollowLink(
      std::shared_ptr<FolderHandle> folder, const std::string& name) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
      const ssize_t size =
          calls_.ReadLinkAt(folder->fd.get(), name.c_str(), target.data(), target.size());
      if (size < 0) Raise();
      if (static_cast<std::size_t>(size) < target.size()) {
        target.resize(static_cast<std::size_t>(size));
        break;
      }
      target.resize(target.size() * 2);
    }
    const std::size_t slash = target.rfind('/');
    std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    if (last.empty()) last.push_back('.');  // "dir/" names the folder itself
    if (slash == std::string::npos) return {std::move(folder), std::move(last)};
    const std::string folder_part = slash == 0 ? "/" : target.substr(0, slash);
    const int fd = calls_.OpenAt(folder->fd.get(), folder_part.c_str(), kLinkedFolderFlags, 0);
    if (fd < 0) Raise();
    return {MakeFolderHandle(calls_, fd), std::move(last)};
  }

  PosixCalls& calls_;
  std::shared_ptr<FolderHandle> folder_;
};

std::shared_ptr<Folder> PosixMessageFile::Holder() {
  return std::make_shared<PosixFolder>(calls_, folder_);
}

class PosixHost : public Host {
 public:
  explicit PosixHost(PosixCalls& calls) : calls_(calls) {}

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    const int fd = calls_.Open(path.c_str(), kFolderFlags);
    if (fd < 0) {
      if (errno == ENOENT) return nullptr;
      Raise();
    }
    return std::make_unique<PosixFolder>(calls_, MakeFolderHandle(calls_, fd));
  }

  std::size_t OpenFilesLeft() override {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return SIZE_MAX;
    }
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t open = OpenNow(allowed);
    return allowed > open ? allowed - open : 0;
  }

 private:
  // How many descriptors the process has open, of the `allowed` numbers.
  static std::size_t OpenNow(std::size_t allowed) {
    if (DIR* listing = ::opendir("/proc/self/fd")) {
      std::size_t open = 0;
      while (const dirent* entry = ::readdir(listing)) open += entry->d_name[0] != '.';
      ::closedir(listing);
      return open - 1;  // the listing's own
    }
    std::size_t open = 0;
    for (int fd = 0; static_cast<std::size_t>(fd) < std::min<std::size_t>(allowed, 1 << 16); ++fd) {
      open += ::fcntl(fd, F_GETFD) >= 0;
    }
    return open;
  }

  PosixCalls& calls_;
};

}  // namespace

std::thread StartThread(std::function<void()> work) {
  // The new thread takes the signal mask of the one that makes it: every signal that does not
  // come from a fault of its own is blocked there.
  sigset_t blocked;
  sigset_t previous;
  ::sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    ::sigdelset(&blocked, fault);
  }
  ::pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  try {
    std::thread thread(std::move(work));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
}

IoError SystemError(int number) { return IoError(KindOf(number), number); }
IoError FileExistsError() { return SystemError(EEXIST); }
IoError FileNotFoundError() { return SystemError(ENOENT); }
IoError FolderNotFoundError() { return SystemError(ENOTDIR); }

PathParts SplitPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (path == "/" || path.empty()) return {std::string(path), ""};
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {std::string(slash == 0 ? "/" : path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::unique_ptr<Host> MakePosixHost(PosixCalls& calls) {
  return std::make_unique<PosixHost>(calls);
}

Host& SystemHost() {
  static PosixCalls calls;
  static PosixHost host(calls);
  return host;
}

}  // namespace emldatefix
