// The host layer on Linux and other POSIX systems. Everything is done relative to descriptors of
// open folders, so a folder moved or renamed during a run stays the folder the run works in, and
// a replacement is bound to the very file that was read.
#include "host_posix.h"

#include "background_flush.h"
#include "text_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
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
  void Close() {
    if (calls_->Close(release()) != 0) Raise();
  }

 private:
  PosixCalls* calls_;
  int fd_;
};

// A listing in progress, closed when it goes.
class UniqueDir {
 public:
  UniqueDir(PosixCalls& calls, DIR* dir) : calls_(calls), dir_(dir) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() { calls_.CloseDir(dir_); }
  DIR* get() const { return dir_; }

 private:
  PosixCalls& calls_;
  DIR* dir_;
};

// An open folder, shared by the files opened in it and their replacements.
struct FolderHandle {
  explicit FolderHandle(UniqueFd&& opened) : fd(std::move(opened)) {}

  UniqueFd fd;
  struct stat status {};
  std::string place;  // "<device>:<inode>/": the same for every path that leads to the folder
};

std::shared_ptr<FolderHandle> MakeFolderHandle(PosixCalls& calls, UniqueFd fd) {
  auto folder = std::make_shared<FolderHandle>(std::move(fd));
  if (calls.Stat(folder->fd.get(), &folder->status) != 0) Raise();
  folder->place =
      std::to_string(folder->status.st_dev) + ":" + std::to_string(folder->status.st_ino) + "/";
  return folder;
}

// A new file of a name of its own in `folder`, readable and writable by its owner only; returns its
// name and descriptor.
std::pair<std::string, UniqueFd> CreateTemporary(PosixCalls& calls, int folder) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  for (int attempt = 0;; ++attempt) {
    std::string name = ".emldatefix-XXXXXX";
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
      name[i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    const int fd = calls.OpenAt(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return {std::move(name), UniqueFd(calls, fd)};
    if (errno != EEXIST || attempt == 100) Raise();
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that was read, as its replacement needs to know it.
struct Original {
  std::shared_ptr<FolderHandle> folder;
  std::string name;
  struct stat status;
};

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(PosixCalls& calls, Original original, std::string temp_name, UniqueFd fd)
      : calls_(calls),
        original_(std::move(original)),
        temp_name_(std::move(temp_name)),
        fd_(std::move(fd)) {}

  ~PosixOutputFile() override {
    flush_.Join();
    if (committed_) return;
    calls_.UnlinkAt(original_.folder->fd.get(), temp_name_.c_str(), 0);
    // The original is still in its place: its backup is not needed.
    struct stat now;
    if (backup_ &&
        calls_.StatAt(backup_->folder->fd.get(), backup_->name.c_str(), &now,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, backup_->status)) {
      calls_.UnlinkAt(backup_->folder->fd.get(), backup_->name.c_str(), 0);
    }
  }

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t put = calls_.Write(fd_.get(), data, size);
      if (put < 0) {
        if (errno == EINTR) continue;
        Raise();
      }
      data += put;
      size -= static_cast<std::size_t>(put);
      written_ += static_cast<off_t>(put);
    }
    StartWriteback();
  }

  // The flush only touches this file's descriptor and settings until it is finished.
  void StartCommit() override {
    flush_.Start([this] { MakeDurable(); });
  }

  bool Flushed() const override { return flush_.Done(); }

  void KeepOriginal(Folder& folder, const std::string& name) override;

  void Commit() override {
    flush_.Finish([this] { MakeDurable(); });
    fd_.Close();
    const int folder = original_.folder->fd.get();
    // The name must still lead to the file that was read: one removed or replaced meanwhile is
    // not brought back or overwritten.
    struct stat now;
    if (calls_.StatAt(folder, original_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) Raise();
    if (!SameFile(now, original_.status)) Raise(ENOENT);
    if (calls_.RenameAt(folder, temp_name_.c_str(), folder, original_.name.c_str()) != 0) Raise();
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
    ::sync_file_range(fd_.get(), written_back_, written_ - written_back_, SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
#endif
  }

  // The new content and the original's owner, group and permissions on disk, before it may take
  // the original's place. The owner comes first: giving a file away clears its set-user-ID and
  // set-group-ID bits, which the mode then sets again.
  void MakeDurable() {
    const struct stat& old = original_.status;
    // Only a privileged process may give a file away; the others keep their own owner.
    if (calls_.ChangeOwner(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) Raise();
    if (calls_.ChangeMode(fd_.get(), old.st_mode & 07777) != 0) Raise();
    if (calls_.Sync(fd_.get()) != 0) Raise();
  }

  static constexpr std::size_t kCopyBlock = 1 << 20;

  // The file that was read, opened again by its name, which must still lead to it.
  UniqueFd OpenOriginal();
  // Copies the file that was read to `name` in the folder `to`, flushed, and gives the copy's
  // status; false when an earlier copy was there already.
  bool CopyOriginal(int to, const std::string& name, struct stat& copied);
  // Whether `name` in `folder` holds the file that was read already, or a copy of it.
  bool KeptAlready(int folder, const std::string& name);
  // Reads until `size` bytes or the end of the file.
  std::size_t ReadFull(int fd, char* data, std::size_t size);

  // The original as this replacement kept it, removed again when the replacement never takes
  // its place.
  struct Backup {
    std::shared_ptr<FolderHandle> folder;
    std::string name;
    struct stat status {};
  };

  PosixCalls& calls_;
  Original original_;
  std::string temp_name_;
  UniqueFd fd_;
  bool committed_ = false;
  off_t written_ = 0;
  off_t written_back_ = 0;  // where the writeback started so far ends
  BackgroundFlush flush_;   // running MakeDurable() after StartCommit()
  std::optional<Backup> backup_;
};

class PosixMessageFile : public MessageFile {
 public:
  PosixMessageFile(PosixCalls& calls, std::shared_ptr<FolderHandle> folder, std::string name,
                   UniqueFd fd)
      : calls_(calls), folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {}

  std::size_t Read(char* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = calls_.Read(fd_.get(), data, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) Raise();
    }
  }

  void Rewind() override {
    if (calls_.Seek(fd_.get(), 0, SEEK_SET) < 0) Raise();
  }

  // Made when first asked for: a run that has no replacement waiting never asks.
  const std::string& Place() const override {
    if (place_.empty()) place_ = folder_->place + name_;
    return place_;
  }

  void CheckReplaceable() override {
    CheckIsFile();
    const struct stat& status = Status();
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

  std::unique_ptr<OutputFile> CreateReplacement() override {
    CheckReplaceable();
    auto [temp_name, fd] = CreateTemporary(calls_, folder_->fd.get());
    return std::make_unique<PosixOutputFile>(calls_, Original{folder_, name_, Status()},
                                             std::move(temp_name), std::move(fd));
  }

  // Only regular files are messages: a folder or a device named like one is refused.
  void CheckIsFile() {
    const struct stat& status = Status();
    if (!S_ISREG(status.st_mode)) Raise(S_ISDIR(status.st_mode) ? EISDIR : EACCES);
  }

 private:
  const struct stat& Status() {
    if (!status_known_) {
      if (calls_.Stat(fd_.get(), &status_) != 0) Raise();
      status_known_ = true;
    }
    return status_;
  }

  PosixCalls& calls_;
  std::shared_ptr<FolderHandle> folder_;
  std::string name_;
  UniqueFd fd_;
  mutable std::string place_;
  struct stat status_ {};
  bool status_known_ = false;
};

class PosixFolder : public Folder {
 public:
  PosixFolder(PosixCalls& calls, std::shared_ptr<FolderHandle> folder)
      : calls_(calls), folder_(std::move(folder)) {}

  std::vector<FolderEntry> List() override {
    // A descriptor of its own, so that the listing starts at the beginning every time.
    const int fd = calls_.OpenAt(folder_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) Raise();
    UniqueFd owned(calls_, fd);
    DIR* const dir = calls_.OpenDir(fd);
    if (dir == nullptr) Raise();
    owned.release();
    const UniqueDir listing(calls_, dir);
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
    // Non-blocking, so that a FIFO with nobody writing to it cannot hold the run.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    std::shared_ptr<FolderHandle> folder = folder_;
    std::string name = entry.name;
    bool followed = false;
    int fd = calls_.OpenAt(folder->fd.get(), name.c_str(), kFlags, 0);
    for (int links = 0; fd < 0 && errno == ELOOP; ++links) {
      if (links == kMaxLinks) Raise(ELOOP);
      std::tie(folder, name) = FollowLink(std::move(folder), name);
      followed = true;
      fd = calls_.OpenAt(folder->fd.get(), name.c_str(), kFlags, 0);
    }
    if (fd < 0) {
      // A missing file in a folder that is itself gone: the folder is what disappeared.
      const int error = errno;
      struct stat status;
      if (error == ENOENT && calls_.Stat(folder->fd.get(), &status) == 0 && status.st_nlink == 0)
        Raise(ENOTDIR);
      Raise(error);
    }
    UniqueFd owned(calls_, fd);
    auto file = std::make_unique<PosixMessageFile>(calls_, std::move(folder), std::move(name),
                                                   std::move(owned));
    // What the listing saw as a regular file was opened without following a link, so it needs
    // no further look; anything else is looked at before it is read.
    if (followed || entry.type != FolderEntry::Type::kFile) file->CheckIsFile();
    return file;
  }

  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    std::unique_ptr<Folder> folder = Subfolder(name);
    if (folder == nullptr && errno != ENOTDIR && errno != ELOOP) Raise();
    return folder;
  }

  std::unique_ptr<Folder> MakeSubfolder(const std::string& name) override {
    if (calls_.MakeFolderAt(folder_->fd.get(), name.c_str(), 0777) == 0) {
      // The new folder's name on disk before anything is kept in it.
      if (calls_.Sync(folder_->fd.get()) != 0) Raise();
    } else if (errno != EEXIST) {
      Raise();
    }
    std::unique_ptr<Folder> folder = Subfolder(name);
    if (folder == nullptr) Raise(errno == ELOOP ? ENOTDIR : errno);
    return folder;
  }

  const std::shared_ptr<FolderHandle>& handle() const { return folder_; }

 private:
  // The sub-folder `name`, not followed where it is a link; null with errno set when it cannot be
  // opened as a folder.
  std::unique_ptr<Folder> Subfolder(const std::string& name) {
    const int fd = calls_.OpenAt(folder_->fd.get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFolder>(calls_, MakeFolderHandle(calls_, UniqueFd(calls_, fd)));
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
    return {MakeFolderHandle(calls_, UniqueFd(calls_, fd)), std::move(last)};
  }

  PosixCalls& calls_;
  std::shared_ptr<FolderHandle> folder_;
};

void PosixOutputFile::KeepOriginal(Folder& folder, const std::string& name) {
  std::shared_ptr<FolderHandle> backup = dynamic_cast<PosixFolder&>(folder).handle();
  const int to = backup->fd.get();
  const int from = original_.folder->fd.get();
  struct stat kept;
  if (calls_.LinkAt(from, original_.name.c_str(), to, name.c_str()) == 0) {
    // Linked by name: the name must still have led to the file that was read.
    if (calls_.StatAt(to, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) Raise();
    if (!SameFile(kept, original_.status)) {
      calls_.UnlinkAt(to, name.c_str(), 0);
      Raise(ENOENT);
    }
  } else if (errno == EXDEV || errno == EPERM || errno == EMLINK) {
    // Another file system, a link this user may not make, or too many links: a copy.
    if (!CopyOriginal(to, name, kept)) return;
  } else if (errno != EEXIST || !KeptAlready(to, name)) {
    Raise();
  } else {
    return;
  }
  backup_ = {std::move(backup), name, kept};
  if (calls_.Sync(to) != 0) Raise();
}

UniqueFd PosixOutputFile::OpenOriginal() {
  UniqueFd file(calls_, calls_.OpenAt(original_.folder->fd.get(), original_.name.c_str(),
                                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0));
  if (file.get() < 0) Raise();
  struct stat status;
  if (calls_.Stat(file.get(), &status) != 0) Raise();
  if (!SameFile(status, original_.status)) Raise(ENOENT);
  return file;
}

bool PosixOutputFile::KeptAlready(int folder, const std::string& name) {
  // What an earlier run that was cut short left there: the original itself, or a copy of it.
  struct stat existing;
  if (calls_.StatAt(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) Raise();
  if (SameFile(existing, original_.status)) return true;
  if (!S_ISREG(existing.st_mode) || existing.st_size != original_.status.st_size) return false;
  UniqueFd kept(
      calls_, calls_.OpenAt(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0));
  if (kept.get() < 0) Raise();
  UniqueFd original = OpenOriginal();
  const std::unique_ptr<char[]> a(new char[kCopyBlock]), b(new char[kCopyBlock]);
  for (;;) {
    const std::size_t got = ReadFull(kept.get(), a.get(), kCopyBlock);
    if (got != ReadFull(original.get(), b.get(), kCopyBlock)) return false;
    if (got == 0) return true;
    if (std::memcmp(a.get(), b.get(), got) != 0) return false;
  }
}

std::size_t PosixOutputFile::ReadFull(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = calls_.Read(fd, data + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      Raise();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool PosixOutputFile::CopyOriginal(int to, const std::string& name, struct stat& copied) {
  UniqueFd source = OpenOriginal();
  auto [temp_name, copy] = CreateTemporary(calls_, to);
  // The copy goes once it is in place, or is removed on any failure.
  struct Discard {
    PosixCalls& calls;
    int folder;
    const std::string& name;
    ~Discard() { calls.UnlinkAt(folder, name.c_str(), 0); }
  } discard{calls_, to, temp_name};
  const std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (std::size_t got; (got = ReadFull(source.get(), block.get(), kCopyBlock)) > 0;) {
    for (std::size_t done = 0; done < got;) {
      const ssize_t put = calls_.Write(copy.get(), block.get() + done, got - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        Raise();
      }
      done += static_cast<std::size_t>(put);
    }
  }
  const struct stat& status = original_.status;
  if (calls_.ChangeOwner(copy.get(), status.st_uid, status.st_gid) != 0 && errno != EPERM) Raise();
  if (calls_.ChangeMode(copy.get(), status.st_mode & 07777) != 0) Raise();
  if (calls_.Sync(copy.get()) != 0) Raise();
  if (calls_.Stat(copy.get(), &copied) != 0) Raise();
  copy.Close();
  // A new name only: an existing file of that name is never overwritten.
  if (calls_.LinkAt(to, temp_name.c_str(), to, name.c_str()) == 0) return true;
  if (errno != EEXIST || !KeptAlready(to, name)) Raise();
  return false;
}

class PosixHost : public Host {
 public:
  explicit PosixHost(PosixCalls& calls) : calls_(calls) {}

  std::unique_ptr<Folder> MakeFolder(const std::string& path) override {
    // Each folder on the way is made where it is missing, from the top down.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      MakeOne(path.substr(0, slash));
    }
    MakeOne(path);
    std::unique_ptr<Folder> folder = OpenFolder(path);
    if (!folder) Raise(ENOENT);
    return folder;
  }

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    const int fd = calls_.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return nullptr;
      Raise();
    }
    return std::make_unique<PosixFolder>(calls_, MakeFolderHandle(calls_, UniqueFd(calls_, fd)));
  }

 private:
  void MakeOne(const std::string& path) {
    if (path.empty()) return;
    if (calls_.MakeFolderAt(AT_FDCWD, path.c_str(), 0777) != 0) {
      if (errno != EEXIST) Raise();
      return;
    }
    // The new folder's name on disk before anything is kept in it.
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    UniqueFd folder(calls_, calls_.Open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || calls_.Sync(folder.get()) != 0) Raise();
  }

  PosixCalls& calls_;
};

}  // namespace

IoError SystemError(int number) { return IoError(KindOf(number), number); }

int PosixCalls::Open(const char* path, int flags) { return ::open(path, flags); }
int PosixCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
ssize_t PosixCalls::Read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t PosixCalls::Write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
off_t PosixCalls::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int PosixCalls::Close(int fd) { return ::close(fd); }
int PosixCalls::Stat(int fd, struct stat* status) { return ::fstat(fd, status); }
int PosixCalls::StatAt(int folder, const char* name, struct stat* status, int flags) {
  return ::fstatat(folder, name, status, flags);
}
ssize_t PosixCalls::ReadLinkAt(int folder, const char* name, char* target, std::size_t size) {
  return ::readlinkat(folder, name, target, size);
}
int PosixCalls::AccessAt(int folder, const char* name, int mode, int flags) {
  return ::faccessat(folder, name, mode, flags);
}
int PosixCalls::ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int PosixCalls::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int PosixCalls::Sync(int fd) { return ::fsync(fd); }
int PosixCalls::RenameAt(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to);
}
int PosixCalls::UnlinkAt(int folder, const char* name, int flags) {
  return ::unlinkat(folder, name, flags);
}
int PosixCalls::LinkAt(int from_folder, const char* from, int to_folder, const char* to) {
  return ::linkat(from_folder, from, to_folder, to, 0);
}
int PosixCalls::MakeFolderAt(int folder, const char* name, mode_t mode) {
  return ::mkdirat(folder, name, mode);
}
DIR* PosixCalls::OpenDir(int fd) { return ::fdopendir(fd); }
dirent* PosixCalls::ReadDir(DIR* folder) { return ::readdir(folder); }
int PosixCalls::CloseDir(DIR* folder) { return ::closedir(folder); }

std::unique_ptr<Host> MakePosixHost(PosixCalls& calls) {
  return std::make_unique<PosixHost>(calls);
}

Host& SystemHost() {
  static PosixCalls calls;
  static PosixHost host(calls);
  return host;
}

}  // namespace emldatefix
