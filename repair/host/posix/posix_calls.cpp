// The system calls of the POSIX host, made as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>


#include "host/posix/host_posix.h"

namespace emldatefix {

int PosixCalls::Open(const char* path, int flags) { return ::open(path, flags); }
int PosixCalls::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  // The mode counts only when flags ask for a new file, and the process's umask is taken from it:
  // 0666 under a umask of 022 makes a file of mode 0644.
  return ::openat(folder, name, flags, mode);
}
int PosixCalls::Hold(int folder, const char* name) {
#ifdef O_PATH
  return ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  (void)folder;
  (void)name;
  // No system call ran here to set errno, so it is set by hand: callers find a reason beside the
  // -1 as with a real failure.
  errno = EOPNOTSUPP;
  return -1;
#endif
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
int PosixCalls::StatChangesAt(int folder, const char* name, struct stat* status) {
#ifdef STATX_TYPE
  struct statx got;
  constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_CTIME;
  // One call by name, so no descriptor is opened. AT_SYMLINK_NOFOLLOW makes a link report itself.
  if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, kWanted, &got) == 0) {
    *status = {};
    // statx gives the device as two numbers; joined again, they compare equal to the st_dev that
    // Stat and StatAt report. Fields not copied here, such as the owner and the modification time,
    // stay zero.
    status->st_dev = makedev(got.stx_dev_major, got.stx_dev_minor);
    status->st_ino = got.stx_ino;
    status->st_mode = got.stx_mode;
    status->st_nlink = got.stx_nlink;
    status->st_size = static_cast<off_t>(got.stx_size);
    status->st_ctim = {static_cast<time_t>(got.stx_ctime.tv_sec),
                       static_cast<long>(got.stx_ctime.tv_nsec)};
    return 0;
  }
  // Only a kernel without statx falls through to fstatat. Another error, such as ENOENT for a
  // missing name, is the answer itself, with errno still as statx left it.
  if (errno != ENOSYS) return -1;
#endif
  return ::fstatat(folder, name, status, AT_SYMLINK_NOFOLLOW);
}
ssize_t PosixCalls::ReadLinkAt(int folder, const char* name, char* target, std::size_t size) {
  return ::readlinkat(folder, name, target, size);
}
int PosixCalls::AccessAt(int folder, const char* name, int mode, int flags) {
  return ::faccessat(folder, name, mode, flags);
}
int PosixCalls::ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int PosixCalls::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int PosixCalls::ChangeTimes(int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
}
int PosixCalls::Sync(int fd) { return ::fsync(fd); }
int PosixCalls::WriteBack(int fd, off_t offset, off_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Starts the writing of dirty pages only: neither the file's metadata nor the disk's own cache
  // is flushed, so this does not replace Sync. A size of 0 means up to the end of the file.
  return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)size;
  errno = EOPNOTSUPP;
  return -1;
#endif
}
ssize_t PosixCalls::ReadIfInMemory(int fd, void* data, std::size_t size) {
#ifdef RWF_NOWAIT
  const iovec buffer = {data, size};
  // The offset -1 reads at the file's current place and moves it on, as Read does. The count may
  // be short where only part is in memory; a Read after it continues from there.
  return ::preadv2(fd, &buffer, 1, -1, RWF_NOWAIT);
#else
  (void)fd;
  (void)data;
  (void)size;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int PosixCalls::Advise(int fd, off_t offset, off_t size, int advice) {
  // The error comes back as a positive number and errno is not set, so a test for -1 would miss
  // it.
  return ::posix_fadvise(fd, offset, size, advice);
}
int PosixCalls::RenameAt(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to);
}
int PosixCalls::UnlinkAt(int folder, const char* name, int flags) {
  return ::unlinkat(folder, name, flags);
}
int PosixCalls::LinkAt(int from_folder, const char* from, int to_folder, const char* to) {
  // With flags 0 a symbolic link at `from` is linked itself, not its target. An existing `to`
  // fails with EEXIST and is left as it is.
  return ::linkat(from_folder, from, to_folder, to, 0);
}
int PosixCalls::MakeFolderAt(int folder, const char* name, mode_t mode) {
  return ::mkdirat(folder, name, mode);
}
DIR* PosixCalls::OpenDir(int fd) { return ::fdopendir(fd); }
// Null means the end or an error; only an errno set to 0 before the call tells them apart.
dirent* PosixCalls::ReadDir(DIR* folder) { return ::readdir(folder); }
int PosixCalls::CloseDir(DIR* folder) { return ::closedir(folder); }

}  // namespace emldatefix
