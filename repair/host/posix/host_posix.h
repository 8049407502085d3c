// The POSIX host over a seam of its own: every system call it makes goes through PosixCalls, so
// that a test can make any one of them fail, or watch the order in which they are made, while the
// host itself runs unchanged on a real folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "host/host.h"

namespace emldatefix {

// The system calls themselves. Each returns what the call returns and leaves errno as it sets it.
// Called from the run's threads as well (see run_threads.h), several at a time, so an override
// must be safe to call from several threads.
class PosixCalls {
 public:
  PosixCalls() = default;
  PosixCalls(const PosixCalls&) = delete;
  PosixCalls& operator=(const PosixCalls&) = delete;
  virtual ~PosixCalls() = default;
  virtual int Open(const char* path, int flags);
  virtual int OpenAt(int folder, const char* name, int flags, mode_t mode);
  // A descriptor that only holds the file `name` (not followed if a link) in being: nothing is read
  // through it, and opening it never waits. -1 where the system has no such descriptor.
  virtual int Hold(int folder, const char* name);
  virtual ssize_t Read(int fd, void* data, std::size_t size);
  virtual ssize_t Write(int fd, const void* data, std::size_t size);
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Close(int fd);
  virtual int Stat(int fd, struct stat* status);
  virtual int StatAt(int folder, const char* name, struct stat* status, int flags);
  // What `name` names itself (a link not followed): its identity, type and mode, links, size and
  // change time, and nothing else. Unlike StatAt it leaves out the time of last access, which a
  // file system in user space (a share) asks its server for again after every read.
  virtual int StatChangesAt(int folder, const char* name, struct stat* status);
  virtual ssize_t ReadLinkAt(int folder, const char* name, char* target, std::size_t size);
  virtual int AccessAt(int folder, const char* name, int mode, int flags);
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  virtual int ChangeMode(int fd, mode_t mode);
  virtual int ChangeTimes(int fd, const struct timespec times[2]);
  virtual int Sync(int fd);
  // sync_file_range(SYNC_FILE_RANGE_WRITE): the range handed to the disk, not waited for.
  virtual int WriteBack(int fd, off_t offset, off_t size);
  // posix_fadvise; returns 0 or the error number, as it does.
  virtual int Advise(int fd, off_t offset, off_t size, int advice);
  // preadv2 with RWF_NOWAIT at the file's current place: fails with EAGAIN rather than wait for
  // the disk.
  virtual ssize_t ReadIfInMemory(int fd, void* data, std::size_t size);
  virtual int RenameAt(int from_folder, const char* from, int to_folder, const char* to);
  virtual int UnlinkAt(int folder, const char* name, int flags);
  virtual int LinkAt(int from_folder, const char* from, int to_folder, const char* to);
  virtual int MakeFolderAt(int folder, const char* name, mode_t mode);
  // Takes over `fd`: CloseDir() closes it.
  virtual DIR* OpenDir(int fd);
  virtual dirent* ReadDir(DIR* folder);
  virtual int CloseDir(DIR* folder);

};

// A host that makes its system calls through `calls`, which must outlive it.
std::unique_ptr<Host> MakePosixHost(PosixCalls& calls);

}  // namespace emldatefix
