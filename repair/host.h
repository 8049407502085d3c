// What the engine asks of the operating system: open a folder and list it, read a message, and
// replace exactly the file that was read. One implementation per host (host_posix.cpp,
// host_win32.cpp). Every failure is raised as an IoError whose kind the implementation has already
// chosen; nothing above this layer sees errno or GetLastError.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace emldatefix {

// The separator between a folder and the names in it ('/' or '\\').
extern const char kPathSeparator;

// The error for a number of the host's own (an errno value, a GetLastError value), by the host's
// one mapping.
IoError SystemError(int number);

struct FolderEntry {
  enum class Type { kUnknown, kFile, kFolder, kOther };
  std::string name;
  Type type = Type::kUnknown;  // as the listing tells it, without looking further
};

class Folder;

// The new content of a message, written beside the file that was read. Commit() makes it durable
// and puts it in place of that file in one step; until then the file is untouched. Destroying an
// OutputFile that was not committed removes what it wrote.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Starts making what was written durable and returns without waiting, so that the flush of one
  // file can overlap the work on the next; Commit() then waits for it and raises its error. Nothing
  // is written after it. By default nothing starts early and Commit() does it all.
  virtual void StartCommit() {}
  // Whether a Commit() now would not wait for the disk.
  virtual bool Flushed() const { return false; }
  // Before Commit(): gives the file that was read the name `name` in `folder` (a folder of the same
  // host) as well, durable before it returns: a hard link where both are on one file system, a
  // flushed copy of exactly the bytes that were read otherwise. An existing file of that name is
  // never overwritten: that is an error.
  virtual void KeepOriginal(Folder& folder, const std::string& name) = 0;
  // Replaces the file that was read, and only that file: when its name in its folder names
  // another file by now, or none, nothing is replaced and the error is "file not found".
  virtual void Commit() = 0;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; returns 0 only at the end of the file.
  virtual std::size_t Read(char* data, std::size_t size) = 0;
  // Goes back to the first byte.
  virtual void Rewind() = 0;
};

// A message opened for reading. A link is followed once, when it is opened: from then on the file
// is the one that was reached, in the folder that really holds it.
class MessageFile : public InputFile {
 public:
  // The folder and name that hold the file, links followed: two opens that reach the same name in
  // the same folder have the same place, whatever path led there.
  virtual const std::string& Place() const = 0;
  // Raises the error that replacing the file would meet (a read-only file, a folder that refuses
  // new files or this user's rename), without writing anything.
  virtual void CheckReplaceable() = 0;
  // Checks as above, then starts the new content beside the file.
  virtual std::unique_ptr<OutputFile> CreateReplacement() = 0;
};

// An open folder. It stays the same folder when it is moved or renamed meanwhile.
class Folder {
 public:
  virtual ~Folder() = default;
  // Every entry ("." and ".." left out), in no particular order.
  virtual std::vector<FolderEntry> List() = 0;
  virtual std::unique_ptr<MessageFile> Open(const FolderEntry& entry) = 0;
  // The folder of that name in this one; null when the entry is not a folder, or is a link (links
  // to folders are not followed, so that a walk down the tree cannot loop).
  virtual std::unique_ptr<Folder> OpenSubfolder(const std::string& name) = 0;
  // The sub-folder `name`, made first when there is none; a link is not followed.
  virtual std::unique_ptr<Folder> MakeSubfolder(const std::string& name) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Null when nothing is at `path`; raises when something is there that cannot be opened as a
  // folder (a file gives "invalid file name", as a path through a file does).
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& path) = 0;
  // The folder at `path`, made first (with the folders above it) where there is none.
  virtual std::unique_ptr<Folder> MakeFolder(const std::string& path) = 0;
};

// The host the program runs on.
Host& SystemHost();

}  // namespace emldatefix
