// The least work any correct repair of a folder must do, timed beside emldatefix-cli as its floor.
//
//   floor [--ahead N] FOLDER      prints the number of messages it repaired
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
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HEAD_SIZE = 4096 };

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

int main(int argc, char** argv) {
  size_t ahead = 0;  // 0: one message after another
  int usable = argc == 2;
  if (argc == 4 && strcmp(argv[1], "--ahead") == 0) {
    char* end;
    ahead = strtoul(argv[2], &end, 10);
    usable = *end == '\0' && ahead > 0 && ahead <= 4096;
    argv += 2;
  }
  if (!usable) {
    fprintf(stderr, "usage: floor [--ahead N] FOLDER   (N from 1 to 4096)\n");
    return 2;
  }
  DIR* const dir = opendir(argv[1]);
  if (dir == NULL) die("cannot open", argv[1]);
  const int folder = dirfd(dir);
  char** names = NULL;
  size_t count = 0, capacity = 0;
  for (const struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    if (!is_message(entry->d_name)) continue;
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 1024;
      names = realloc(names, capacity * sizeof *names);
      if (names == NULL) die("out of memory for", argv[1]);
    }
    if ((names[count++] = strdup(entry->d_name)) == NULL) die("out of memory for", argv[1]);
  }
  if (count > 0) qsort(names, count, sizeof *names, bytewise);

  // window[i % ahead] holds message i's descriptor while it waits for its turn.
  int* const window = ahead ? malloc(ahead * sizeof *window) : NULL;
  if (ahead && window == NULL) die("out of memory for", argv[1]);
  for (size_t i = 0; i < ahead && i < count; i++) window[i] = open_message(folder, names[i], 1);
  size_t repaired = 0;  // names[0..repaired) are the repaired ones, in order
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
  // Nothing written, nothing to flush.
  if (repaired > 0 && syncfs(folder) != 0) die("cannot flush", argv[1]);
  for (size_t i = 0; i < repaired; i++) {
    char temp[NAME_MAX + 8];
    temp_name(temp, sizeof temp, names[i]);
    if (renameat(folder, temp, folder, names[i]) != 0) die("cannot replace", names[i]);
  }
  printf("%zu\n", repaired);
  return 0;
}
