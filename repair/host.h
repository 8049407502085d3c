// What the engine asks of the operating system: list a folder, read a file, replace a file safely.
// One implementation per host (host_posix.cpp, host_win32.cpp). Every failure is raised as an
// IoError whose number the implementation has already mapped; nothing above this layer sees errno
// or GetLastError.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace emldatefix {

// The separator between a folder and the names in it ('/' or '\\').
extern const char kPathSeparator;

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; returns 0 only at the end of the file.
  virtual std::size_t Read(char* data, std::size_t size) = 0;
  // Goes back to the first byte.
  virtual void Rewind() = 0;
};

// The new content of a file, written beside it. Commit() makes it durable and puts it in place of
// the old file in one step; until then the old file is untouched. Destroying an OutputFile that was
// not committed removes what it wrote.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Starts making what was written durable and returns without waiting, so that the flush of one
  // file can overlap the work on the next; Commit() then waits for it and raises its error. Nothing
  // is written after it, and the old file stays untouched until Commit(). By default nothing starts
  // early and Commit() does it all.
  virtual void StartCommit() {}
  virtual void Commit() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The names of every entry of the folder ("." and ".." left out), in no particular order. A
  // folder that cannot be listed (it does not exist, say) has no entries.
  virtual std::vector<std::string> ListFolder(const std::string& folder) = 0;
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // Raises the error that replacing the file would meet (a read-only file, a folder that refuses
  // new files) without writing anything.
  virtual void CheckReplaceable(const std::string& path) = 0;
  // Checks as above, then starts the new content of `path` (which need not exist yet). A link is
  // followed: the file it points at is replaced and the link stays.
  virtual std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) = 0;
};

// The host the program runs on.
Host& SystemHost();

}  // namespace emldatefix
