// The least work any correct repair of a folder must do, timed beside emldatefix-cli as its floor.
//
//   floor [--ahead N | --threads N] [--flush-each] FOLDER   prints the number of messages repaired
//
// It lists the folder once, keeps the names ending in .eml (any case) in bytewise order, and reads
// the first 4 KiB of each message, opened relative to the folder. A qualifying message is copied
// beside itself with its century changed, the copy's data going straight from file to file in the
// kernel; one flush of the file system then covers every copy, before the copies replace their
// originals. The header test is made on those first 4 KiB only and takes lines to end in LF: enough
// for the benchmark's folders (every line ending in CR LF), not a repair of any folder.
//
// Without --ahead it opens, reads and closes one message after another: the sequential floor.
// With --ahead N it keeps the next N messages open and has the kernel start reading the first
// 4 KiB of each (posix_fadvise WILLNEED) as soon as it is opened, so that on a cold page cache the
// disk works on several messages while one is examined. The reads, their order and the copies are
// the same; at most N messages are held open.
//
// With --threads N, N threads share the work: each takes the next message of the sorted listing,
// opens it, reads its first 4 KiB and copies it when it qualifies, so that up to N messages are
// waited for at once (on a network share, each open, read and close waits for its answer). After
// the one flush the N threads rename the copies over their originals in the same way.
//
// With --flush-each, each copy is flushed (fsync) before it is closed, instead of one flush of the
// file system for all: on a network share the file system's flush goes no further than this
// machine, and only a flush of each file reaches the server's disk.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HEAD_SIZE = 4096 };

static int flush_each;

static void die(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: ", what, name);
  perror(NULL);
  exit(1);
}

static int bytewise(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);  // strcmp compares unsigned bytes
}

static int is_message(const char* name) {
  const size_t length = strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".eml") == 0;
}

// The first two digits of the Date year when the message qualifies, or NULL.
static char* century_to_repair(char* head, size_t size) {
  static const char* const prefixes[] = {"From:", "Subject:", "Date:", "Message-Id:"};
  char* const end = head + size;
  char* line = head;
  char* date = NULL;
  char* date_end = NULL;
  for (int i = 0; i < 4; i++) {
    const size_t length = strlen(prefixes[i]);
    char* const line_end = memchr(line, '\n', (size_t)(end - line));
    if (line_end == NULL || (size_t)(line_end - line) < length ||
        memcmp(line, prefixes[i], length) != 0)
      return NULL;
    if (i == 2) {
      date = line + 5;
      date_end = line_end;
    }
    line = line_end + 1;
  }
  // The year stands right before " HH:", the first colon after "Date:".
  char* const colon = memchr(date, ':', (size_t)(date_end - date));
  if (colon == NULL || colon - date < 7 || memcmp(colon - 7, "20", 2) != 0 ||
      memcmp(colon - 5, "80", 2) < 0)
    return NULL;
  return colon - 7;
}

static void temp_name(char* temp, size_t size, const char* name) {
  if ((size_t)snprintf(temp, size, ".%s.floor", name) >= size) die("name too long:", name);
}

// Writes the repaired message `name` to its temporary file; `head` holds its first `size` bytes.
static void copy_repaired(int folder, int from, const char* name, const char* head, size_t size) {
  char temp[NAME_MAX + 8];
  temp_name(temp, sizeof temp, name);
  struct stat st;
  if (fstat(from, &st) != 0) die("cannot stat", name);
  const int to = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (to < 0) die("cannot create", temp);
  if (write(to, head, size) != (ssize_t)size) die("cannot write", temp);
  off_t at = (off_t)size;
  while (at < st.st_size) {
    if (copy_file_range(from, &at, to, NULL, (size_t)(st.st_size - at), 0) <= 0)
      die("cannot copy", name);
  }
  if (flush_each && fsync(to) != 0) die("cannot flush", temp);
  if (close(to) != 0) die("cannot write", temp);
}

static int open_message(int folder, const char* name, int advise) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", name);
  // Only the first block is read for certain: the rest only when the message qualifies.
  if (advise && (errno = posix_fadvise(fd, 0, HEAD_SIZE, POSIX_FADV_WILLNEED)) != 0)
    die("cannot advise", name);
  return fd;
}

static void replace(int folder, const char* name) {
  char temp[NAME_MAX + 8];
  temp_name(temp, sizeof temp, name);
  if (renameat(folder, temp, folder, name) != 0) die("cannot replace", name);
}

// The work the threads of --threads share: names[0..count), each taken by the next thread free.
struct shared_work {
  int folder;
  char** names;
  size_t count;
  char* qualifies;  // set for each message copied; NULL: the names are copies to rename
  atomic_size_t next;
};

static void* work(void* data) {
  struct shared_work* const shared = data;
  char head[HEAD_SIZE];
  for (size_t i; (i = atomic_fetch_add(&shared->next, 1)) < shared->count;) {
    const char* const name = shared->names[i];
    if (shared->qualifies == NULL) {
      replace(shared->folder, name);
      continue;
    }
    const int fd = open_message(shared->folder, name, 0);
    const ssize_t size = read(fd, head, sizeof head);
    if (size < 0) die("cannot read", name);
    char* const century = century_to_repair(head, (size_t)size);
    if (century != NULL) {
      memcpy(century, "19", 2);
      copy_repaired(shared->folder, fd, name, head, (size_t)size);
      shared->qualifies[i] = 1;
    }
    close(fd);
  }
  return NULL;
}

static void share_out(struct shared_work* shared, size_t threads) {
  pthread_t* const ids = malloc(threads * sizeof *ids);
  if (ids == NULL) die("out of memory for", "threads");
  atomic_init(&shared->next, 0);
  for (size_t t = 0; t < threads; t++) {
    if ((errno = pthread_create(&ids[t], NULL, work, shared)) != 0) die("cannot start", "a thread");
  }
  for (size_t t = 0; t < threads; t++) pthread_join(ids[t], NULL);
  free(ids);
}

static int count_option(const char* text, size_t* value) {
  char* end;
  *value = strtoul(text, &end, 10);
  return *end == '\0' && *value > 0 && *value <= 4096;
}

int main(int argc, char** argv) {
  size_t ahead = 0;    // 0: one message after another
  size_t threads = 0;  // 0: all in this thread
  int usable = 1, arg = 1;
  for (; usable && arg < argc && strncmp(argv[arg], "--", 2) == 0; arg++) {
    if (strcmp(argv[arg], "--flush-each") == 0)
      flush_each = 1;
    else if (arg + 1 < argc && strcmp(argv[arg], "--ahead") == 0)
      usable = count_option(argv[++arg], &ahead);
    else if (arg + 1 < argc && strcmp(argv[arg], "--threads") == 0)
      usable = count_option(argv[++arg], &threads);
    else
      usable = 0;
  }
  if (!usable || argc - arg != 1 || (ahead && threads)) {
    fprintf(stderr,
            "usage: floor [--ahead N | --threads N] [--flush-each] FOLDER   (N from 1 to 4096)\n");
    return 2;
  }
  const char* const path = argv[arg];
  DIR* const dir = opendir(path);
  if (dir == NULL) die("cannot open", path);
  const int folder = dirfd(dir);
  char** names = NULL;
  size_t count = 0, capacity = 0;
  for (const struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (!is_message(entry->d_name)) continue;
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 1024;
      names = realloc(names, capacity * sizeof *names);
      if (names == NULL) die("out of memory for", path);
    }
    if ((names[count++] = strdup(entry->d_name)) == NULL) die("out of memory for", path);
  }
  if (count > 0) qsort(names, count, sizeof *names, bytewise);

  size_t repaired = 0;  // names[0..repaired) are the repaired ones, in order
  if (threads) {
    // One more than the messages: none is a size calloc may refuse.
    struct shared_work shared = {
        .folder = folder, .names = names, .count = count, .qualifies = calloc(count + 1, 1)};
    if (shared.qualifies == NULL) die("out of memory for", path);
    share_out(&shared, threads);
    for (size_t i = 0; i < count; i++)
      if (shared.qualifies[i]) names[repaired++] = names[i];
    free(shared.qualifies);
  } else {
    // window[i % ahead] holds message i's descriptor while it waits for its turn.
    int* const window = ahead ? malloc(ahead * sizeof *window) : NULL;
    if (ahead && window == NULL) die("out of memory for", path);
    for (size_t i = 0; i < ahead && i < count; i++) window[i] = open_message(folder, names[i], 1);
    for (size_t i = 0; i < count; i++) {
      static char head[HEAD_SIZE];
      const int fd = ahead ? window[i % ahead] : open_message(folder, names[i], 0);
      const ssize_t size = read(fd, head, sizeof head);
      if (size < 0) die("cannot read", names[i]);
      char* const century = century_to_repair(head, (size_t)size);
      if (century != NULL) {
        memcpy(century, "19", 2);
        copy_repaired(folder, fd, names[i], head, (size_t)size);
        names[repaired++] = names[i];
      }
      close(fd);
      if (ahead && i + ahead < count) window[i % ahead] = open_message(folder, names[i + ahead], 1);
    }
  }
  // Nothing written, nothing to flush; with --flush-each every copy is on disk already.
  if (repaired > 0 && !flush_each && syncfs(folder) != 0) die("cannot flush", path);
  if (threads) {
    struct shared_work renames = {.folder = folder, .names = names, .count = repaired};
    share_out(&renames, threads);
  } else {
    for (size_t i = 0; i < repaired; i++) replace(folder, names[i]);
  }
  printf("%zu\n", repaired);
  return 0;
}
