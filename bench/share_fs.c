// A slow network share in user space: one folder passed through, every answer given late.
//
//   share_fs [--delay MS] [--threads N] [--background N] [--serial-lookups] [--foreground]
//            [--debug] FOLDER MOUNTPOINT
//
// Mounts FOLDER at MOUNTPOINT (FUSE, root only) and answers each request of the kernel MS
// milliseconds after it came (fractional allowed, default 1), as a file server on a local network
// does: the round trip is spent whatever the request. The operations themselves are done on FOLDER
// as they come. It returns once the share is mounted; `fusermount3 -u MOUNTPOINT` or a signal
// ends it.
//
// Up to N requests are served at once (default 128: twice the most threads a timed program runs,
// each of which may wait for one answer while the kernel closes the file it left), so that the
// share's own threads are not what such a client waits for. The kernel, too, may have as many
// requests of its own in flight (reads ahead, closes; --background, default N) instead of its
// usual 12, and may look up several names of one folder at once (--serial-lookups: one at a
// time, as libfuse 3.14 leaves it).
//
// The kernel caches names and attributes for one second and drops a file's pages when the file is
// opened again: libfuse's defaults, and a client of a share caches attributes too, not the data of
// a file another machine may have changed. Extended attributes and ioctls are not served: libfuse
// refuses them at once, and the kernel stops asking for extended attributes after the first.
#define _GNU_SOURCE
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// What the kernel caches: libfuse's own defaults for names and attributes, no negative entries.
static const double kCacheSeconds = 1.0;

static struct timespec delay;

// Every answer waits for the round trip of the share.
static void round_trip(void) {
  if (delay.tv_sec != 0 || delay.tv_nsec != 0) clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, NULL);
}

// A file or folder the kernel knows by a number: held open by an O_PATH descriptor until the kernel
// forgets it, so that its inode number cannot be reused meanwhile.
struct node {
  int fd;
  dev_t dev;
  ino_t ino;
  uint64_t lookups;   // the kernel's references; the node is freed when they reach 0
  struct node* next;  // in its bucket
};

enum { BUCKETS = 1 << 16 };
static struct node* buckets[BUCKETS];
static struct node root;
static pthread_mutex_t nodes_lock = PTHREAD_MUTEX_INITIALIZER;

static struct node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : (struct node*)(uintptr_t)ino;
}

static struct node** bucket(dev_t dev, ino_t ino) { return &buckets[(ino ^ (dev << 7)) % BUCKETS]; }

// The path that reopens a node's descriptor with other flags.
static void fd_path(char* path, size_t size, int fd) {
  snprintf(path, size, "/proc/self/fd/%d", fd);
}

// Looks `name` up in `parent`; on success the kernel holds one more reference to the node.
static int look_up(struct node* parent, const char* name, struct fuse_entry_param* entry) {
  memset(entry, 0, sizeof *entry);
  const int fd = openat(parent->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (fstatat(fd, "", &entry->attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  struct node** const first = bucket(entry->attr.st_dev, entry->attr.st_ino);
  pthread_mutex_lock(&nodes_lock);
  struct node* node = *first;
  while (node != NULL && (node->ino != entry->attr.st_ino || node->dev != entry->attr.st_dev))
    node = node->next;
  if (node != NULL) {
    node->lookups++;
    pthread_mutex_unlock(&nodes_lock);
    close(fd);
  } else {
    node = malloc(sizeof *node);
    if (node == NULL) {
      pthread_mutex_unlock(&nodes_lock);
      close(fd);
      return ENOMEM;
    }
    *node = (struct node){fd, entry->attr.st_dev, entry->attr.st_ino, 1, *first};
    *first = node;
    pthread_mutex_unlock(&nodes_lock);
  }
  entry->ino = (uintptr_t)node;
  entry->attr_timeout = kCacheSeconds;
  entry->entry_timeout = kCacheSeconds;
  return 0;
}

static void forget_node(fuse_ino_t ino, uint64_t count) {
  struct node* const node = node_of(ino);
  if (node == &root) return;
  pthread_mutex_lock(&nodes_lock);
  const int last = (node->lookups -= count) == 0;
  if (last) {
    struct node** link = bucket(node->dev, node->ino);
    while (*link != node) link = &(*link)->next;
    *link = node->next;
  }
  pthread_mutex_unlock(&nodes_lock);
  if (last) {
    close(node->fd);
    free(node);
  }
}

static void reply_entry(fuse_req_t req, struct node* parent, const char* name) {
  struct fuse_entry_param entry;
  const int error = look_up(parent, name, &entry);
  if (error != 0)
    fuse_reply_err(req, error);
  else if (fuse_reply_entry(req, &entry) != 0)
    forget_node(entry.ino, 1);  // the kernel did not take it (the call was interrupted)
}

static void reply_result(fuse_req_t req, int result) {
  fuse_reply_err(req, result == 0 ? 0 : errno);
}

static void share_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  round_trip();
  reply_entry(req, node_of(parent), name);
}

// Forgetting has no answer: nothing to wait for.
static void share_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  forget_node(ino, count);
  fuse_reply_none(req);
}

static void share_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; i++) forget_node(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

static void reply_attributes(fuse_req_t req, struct node* node, struct fuse_file_info* fi) {
  struct stat st;
  const int result = fi != NULL ? fstat((int)fi->fh, &st)
                                : fstatat(node->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  if (result != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, kCacheSeconds);
}

static void share_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  round_trip();
  reply_attributes(req, node_of(ino), fi);
}

static void share_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
                          struct fuse_file_info* fi) {
  round_trip();
  struct node* const node = node_of(ino);
  char path[64];
  fd_path(path, sizeof path, node->fd);
  if ((to_set & FUSE_SET_ATTR_MODE) &&
      (fi != NULL ? fchmod((int)fi->fh, attr->st_mode) : chmod(path, attr->st_mode)) != 0)
    goto failed;
  if ((to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) &&
      fchownat(node->fd, "", (to_set & FUSE_SET_ATTR_UID) ? attr->st_uid : (uid_t)-1,
               (to_set & FUSE_SET_ATTR_GID) ? attr->st_gid : (gid_t)-1,
               AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
    goto failed;
  if ((to_set & FUSE_SET_ATTR_SIZE) &&
      (fi != NULL ? ftruncate((int)fi->fh, attr->st_size) : truncate(path, attr->st_size)) != 0)
    goto failed;
  if (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (to_set & FUSE_SET_ATTR_ATIME_NOW)
      times[0].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_ATIME)
      times[0] = attr->st_atim;
    if (to_set & FUSE_SET_ATTR_MTIME_NOW)
      times[1].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_MTIME)
      times[1] = attr->st_mtim;
    if ((fi != NULL ? futimens((int)fi->fh, times) : utimensat(AT_FDCWD, path, times, 0)) != 0)
      goto failed;
  }
  reply_attributes(req, node, fi);
  return;
failed:
  fuse_reply_err(req, errno);
}

static void share_readlink(fuse_req_t req, fuse_ino_t ino) {
  round_trip();
  char target[PATH_MAX + 1];
  const ssize_t size = readlinkat(node_of(ino)->fd, "", target, PATH_MAX);
  if (size < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[size] = '\0';
  fuse_reply_readlink(req, target);
}

static void share_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                        dev_t rdev) {
  round_trip();
  if (mknodat(node_of(parent)->fd, name, mode, rdev) != 0)
    fuse_reply_err(req, errno);
  else
    reply_entry(req, node_of(parent), name);
}

static void share_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  round_trip();
  if (mkdirat(node_of(parent)->fd, name, mode) != 0)
    fuse_reply_err(req, errno);
  else
    reply_entry(req, node_of(parent), name);
}

static void share_symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  round_trip();
  if (symlinkat(target, node_of(parent)->fd, name) != 0)
    fuse_reply_err(req, errno);
  else
    reply_entry(req, node_of(parent), name);
}

static void share_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
  round_trip();
  if (linkat(node_of(ino)->fd, "", node_of(parent)->fd, name, AT_EMPTY_PATH) != 0)
    fuse_reply_err(req, errno);
  else
    reply_entry(req, node_of(parent), name);
}

static void share_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  round_trip();
  reply_result(req, unlinkat(node_of(parent)->fd, name, 0));
}

static void share_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  round_trip();
  reply_result(req, unlinkat(node_of(parent)->fd, name, AT_REMOVEDIR));
}

static void share_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t to_parent,
                         const char* to_name, unsigned int flags) {
  round_trip();
  reply_result(req, renameat2(node_of(parent)->fd, name, node_of(to_parent)->fd, to_name, flags));
}

static void share_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  round_trip();
  char path[64];
  fd_path(path, sizeof path, node_of(ino)->fd);
  const int fd = open(path, (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = (uint64_t)fd;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

static void share_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                         struct fuse_file_info* fi) {
  round_trip();
  const int fd =
      openat(node_of(parent)->fd, name, (fi->flags | O_CREAT | O_CLOEXEC) & ~O_NOFOLLOW, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct fuse_entry_param entry;
  const int error = look_up(node_of(parent), name, &entry);
  if (error != 0) {
    close(fd);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = (uint64_t)fd;
  if (fuse_reply_create(req, &entry, fi) != 0) {
    close(fd);
    forget_node(entry.ino, 1);
  }
}

static void share_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                       struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  struct fuse_bufvec data = FUSE_BUFVEC_INIT(size);
  data.buf[0].flags = FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK;
  data.buf[0].fd = (int)fi->fh;
  data.buf[0].pos = offset;
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

static void share_write_buf(fuse_req_t req, fuse_ino_t ino, struct fuse_bufvec* in, off_t offset,
                            struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  struct fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
  out.buf[0].flags = FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK;
  out.buf[0].fd = (int)fi->fh;
  out.buf[0].pos = offset;
  const ssize_t written = fuse_buf_copy(&out, in, 0);
  if (written < 0)
    fuse_reply_err(req, (int)-written);
  else
    fuse_reply_write(req, (size_t)written);
}

// A close: the errors that a close of the file would report, reported now.
static void share_flush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  reply_result(req, close(dup((int)fi->fh)));
}

static void share_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  close((int)fi->fh);
  fuse_reply_err(req, 0);
}

static void share_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  reply_result(req, datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

// An open folder: its listing and where the kernel's last reading of it stopped.
struct listing {
  DIR* dir;
  struct dirent* entry;  // read but not yet handed to the kernel
  off_t offset;
};

static void share_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  round_trip();
  struct listing* const listing = calloc(1, sizeof *listing);
  if (listing == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  const int fd = openat(node_of(ino)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || (listing->dir = fdopendir(fd)) == NULL) {
    const int error = errno;
    if (fd >= 0) close(fd);
    free(listing);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = (uintptr_t)listing;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(listing->dir);
    free(listing);
  }
}

static int is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One answer of entries from `offset` on, at most `size` bytes; with `plus`, each entry's
// attributes as well, as a share's listing gives them.
static void read_listing(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                         struct fuse_file_info* fi, int plus) {
  round_trip();
  struct listing* const listing = (struct listing*)(uintptr_t)fi->fh;
  char* const answer = malloc(size);
  if (answer == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (offset != listing->offset) {
    seekdir(listing->dir, offset);
    listing->entry = NULL;
    listing->offset = offset;
  }
  size_t used = 0;
  int error = 0;
  for (;;) {
    if (listing->entry == NULL) {
      errno = 0;
      listing->entry = readdir(listing->dir);
      if (listing->entry == NULL) {
        error = errno;
        break;
      }
    }
    const char* const name = listing->entry->d_name;
    const off_t next = listing->entry->d_off;
    size_t length;
    if (plus) {
      struct fuse_entry_param entry = {0};
      if (is_dot_or_dot_dot(name)) {
        entry.attr.st_ino = listing->entry->d_ino;
        entry.attr.st_mode = (mode_t)listing->entry->d_type << 12;
      } else if ((error = look_up(node_of(ino), name, &entry)) != 0) {
        if (error != ENOENT) break;
        error = 0;  // removed since it was listed: left out
        listing->entry = NULL;
        listing->offset = next;
        continue;
      }
      length = fuse_add_direntry_plus(req, answer + used, size - used, name, &entry, next);
      if (length > size - used) {
        if (entry.ino != 0) forget_node(entry.ino, 1);  // comes again in the next answer
        break;
      }
    } else {
      const struct stat st = {.st_ino = listing->entry->d_ino,
                              .st_mode = (mode_t)listing->entry->d_type << 12};
      length = fuse_add_direntry(req, answer + used, size - used, name, &st, next);
      if (length > size - used) break;
    }
    used += length;
    listing->entry = NULL;
    listing->offset = next;
  }
  // An error after some entries: those entries now, the error when the kernel asks again.
  if (error != 0 && used == 0)
    fuse_reply_err(req, error);
  else
    fuse_reply_buf(req, answer, used);
  free(answer);
}

static void share_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                          struct fuse_file_info* fi) {
  read_listing(req, ino, size, offset, fi, 0);
}

static void share_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                              struct fuse_file_info* fi) {
  read_listing(req, ino, size, offset, fi, 1);
}

static void share_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  struct listing* const listing = (struct listing*)(uintptr_t)fi->fh;
  closedir(listing->dir);
  free(listing);
  fuse_reply_err(req, 0);
}

static void share_fsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync,
                           struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  const int fd = dirfd(((struct listing*)(uintptr_t)fi->fh)->dir);
  reply_result(req, datasync ? fdatasync(fd) : fsync(fd));
}

static void share_statfs(fuse_req_t req, fuse_ino_t ino) {
  round_trip();
  struct statvfs st;
  if (fstatvfs(node_of(ino)->fd, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_statfs(req, &st);
}

static void share_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  round_trip();
  char path[64];
  fd_path(path, sizeof path, node_of(ino)->fd);
  reply_result(req, access(path, mask));
}

static void share_fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                            struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  reply_result(req, fallocate((int)fi->fh, mode, offset, length));
}

static void share_copy_file_range(fuse_req_t req, fuse_ino_t from_ino, off_t from_offset,
                                  struct fuse_file_info* from, fuse_ino_t to_ino, off_t to_offset,
                                  struct fuse_file_info* to, size_t length, int flags) {
  (void)from_ino;
  (void)to_ino;
  round_trip();
  const ssize_t copied = copy_file_range((int)from->fh, &from_offset, (int)to->fh, &to_offset,
                                         length, (unsigned)flags);
  if (copied < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_write(req, (size_t)copied);
}

static void share_lseek(fuse_req_t req, fuse_ino_t ino, off_t offset, int whence,
                        struct fuse_file_info* fi) {
  (void)ino;
  round_trip();
  const off_t at = lseek((int)fi->fh, offset, whence);
  if (at < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_lseek(req, at);
}

static unsigned background;  // the kernel's own requests in flight

static void share_init(void* data, struct fuse_conn_info* conn) {
  (void)data;
  conn->max_background = background;
  conn->congestion_threshold = background * 3 / 4;
}

static const struct fuse_lowlevel_ops operations = {
    .init = share_init,
    .lookup = share_lookup,
    .forget = share_forget,
    .forget_multi = share_forget_multi,
    .getattr = share_getattr,
    .setattr = share_setattr,
    .readlink = share_readlink,
    .mknod = share_mknod,
    .mkdir = share_mkdir,
    .symlink = share_symlink,
    .link = share_link,
    .unlink = share_unlink,
    .rmdir = share_rmdir,
    .rename = share_rename,
    .open = share_open,
    .create = share_create,
    .read = share_read,
    .write_buf = share_write_buf,
    .flush = share_flush,
    .release = share_release,
    .fsync = share_fsync,
    .opendir = share_opendir,
    .readdir = share_readdir,
    .readdirplus = share_readdirplus,
    .releasedir = share_releasedir,
    .fsyncdir = share_fsyncdir,
    .statfs = share_statfs,
    .access = share_access,
    .fallocate = share_fallocate,
    .copy_file_range = share_copy_file_range,
    .lseek = share_lseek,
};

// The kernel's requests come and the answers go through these two, so that the answer to the
// first request (INIT) can say that lookups in one folder may run at once. libfuse 3.14, Debian
// 12's, asks the kernel for that by default but never tells it (later versions do, when asked):
// without it the kernel looks up one name of a folder at a time, where a client of a real share
// does not.
static int parallel_lookups = 1;
static uint64_t init_request = UINT64_MAX;

static ssize_t receive(int fd, void* buffer, size_t size, void* data) {
  (void)data;
  const ssize_t length = read(fd, buffer, size);
  const struct fuse_in_header* const header = buffer;
  if (length >= (ssize_t)sizeof *header && header->opcode == FUSE_INIT)
    init_request = header->unique;
  return length;
}

static ssize_t send_answer(int fd, struct iovec* parts, int count, void* data) {
  (void)data;
  if (parallel_lookups && count >= 2 && parts[0].iov_len >= sizeof(struct fuse_out_header) &&
      ((struct fuse_out_header*)parts[0].iov_base)->unique == init_request &&
      ((struct fuse_out_header*)parts[0].iov_base)->error == 0 &&
      parts[1].iov_len >= offsetof(struct fuse_init_out, flags) + sizeof(uint32_t))
    ((struct fuse_init_out*)parts[1].iov_base)->flags |= FUSE_PARALLEL_DIROPS;
  return writev(fd, parts, count);
}

// Mounts the share as root does it, on a connection of its own; the descriptor of that
// connection, or -1.
static int mount_share(const char* mountpoint) {
  struct stat st;
  if (stat(mountpoint, &st) != 0) return -1;
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // The kernel checks permissions from the attributes, as for a local file system: the share's
  // own calls are made as root.
  char options[160];
  snprintf(options, sizeof options,
           "fd=%d,rootmode=%o,user_id=%u,group_id=%u,default_permissions,allow_other", fd,
           st.st_mode & S_IFMT, getuid(), getgid());
  if (mount("share_fs", mountpoint, "fuse.share", MS_NOSUID | MS_NODEV, options) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A signal unmounts the share, which ends the loop as fusermount3 -u does. Nothing is unmounted
// after the loop: by then the mount point may hold the next share.
static const char* signal_mountpoint;

static void unmount_on_signal(int number) {
  (void)number;
  umount2(signal_mountpoint, MNT_DETACH);
}

static int end_on_signals(const char* mountpoint) {
  signal_mountpoint = mountpoint;
  struct sigaction action = {.sa_handler = unmount_on_signal};
  sigemptyset(&action.sa_mask);
  struct sigaction ignore = {.sa_handler = SIG_IGN};
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGTERM, &action, NULL) != 0 || sigaction(SIGINT, &action, NULL) != 0 ||
      sigaction(SIGHUP, &action, NULL) != 0 || sigaction(SIGPIPE, &ignore, NULL) != 0)
    return -1;
  return 0;
}

static int usage(void) {
  fprintf(stderr,
          "usage: share_fs [--delay MS] [--threads N] [--background N] [--serial-lookups] "
          "[--foreground] [--debug] FOLDER MOUNTPOINT\n");
  return 2;
}

int main(int argc, char** argv) {
  double milliseconds = 1.0;
  unsigned threads = 128;
  int foreground = 0, debug = 0, usable = 1, i = 1;
  int background_given = 0;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
    char* end = NULL;
    if (strcmp(argv[i], "--foreground") == 0) {
      foreground = 1;
    } else if (strcmp(argv[i], "--debug") == 0) {
      debug = foreground = 1;
    } else if (strcmp(argv[i], "--serial-lookups") == 0) {
      parallel_lookups = 0;
    } else if (i + 1 < argc && strcmp(argv[i], "--delay") == 0) {
      milliseconds = strtod(argv[++i], &end);
      usable &= *end == '\0' && milliseconds >= 0 && milliseconds < 60000;
    } else if (i + 1 < argc && strcmp(argv[i], "--threads") == 0) {
      threads = (unsigned)strtoul(argv[++i], &end, 10);
      usable &= *end == '\0' && threads >= 1 && threads <= 4096;
    } else if (i + 1 < argc && strcmp(argv[i], "--background") == 0) {
      background = (unsigned)strtoul(argv[++i], &end, 10);
      usable &= *end == '\0' && background >= 1 && background <= 65535;
      background_given = 1;
    } else {
      usable = 0;
    }
  }
  if (!usable || argc - i != 2) return usage();
  if (!background_given) background = threads;
  const long long nanoseconds = (long long)(milliseconds * 1e6 + 0.5);
  delay.tv_sec = (time_t)(nanoseconds / 1000000000);
  delay.tv_nsec = (long)(nanoseconds % 1000000000);

  const char* const folder = argv[i];
  char mountpoint[PATH_MAX];  // absolute: the share runs in "/" once it is mounted
  struct stat st;
  root.fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root.fd < 0 || fstat(root.fd, &st) != 0 || realpath(argv[i + 1], mountpoint) == NULL) {
    fprintf(stderr, "share_fs: cannot open %s: %s\n", root.fd < 0 ? folder : argv[i + 1],
            strerror(errno));
    return 1;
  }
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  root.lookups = 2;  // never forgotten

  char* fuse_argv[] = {argv[0], "-d", NULL};  // -d: each request and its answer on stderr
  struct fuse_args args = FUSE_ARGS_INIT(debug ? 2 : 1, fuse_argv);
  struct fuse_session* const session =
      fuse_session_new(&args, &operations, sizeof operations, NULL);
  if (session == NULL) return 1;
  const struct fuse_custom_io io = {.writev = send_answer, .read = receive};
  const int connection = mount_share(mountpoint);
  if (connection < 0) {
    fprintf(stderr, "share_fs: cannot mount %s: %s\n", mountpoint, strerror(errno));
    fuse_session_destroy(session);
    return 1;
  }
  int status = 1;
  if (fuse_session_custom_io(session, &io, connection) == 0 && end_on_signals(mountpoint) == 0) {
    // Returns to the caller once mounted: the parent process ends here, unless --foreground.
    fuse_daemonize(foreground);
    struct fuse_loop_config* const loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, threads);
    // Threads that wait for work stay: one started and ended for each burst would cost more
    // than the requests themselves.
    fuse_loop_cfg_set_idle_threads(loop, threads);
    status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
    fuse_loop_cfg_destroy(loop);
  }
  fuse_session_destroy(session);
  return status;
}
