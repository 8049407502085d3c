// What the engine asks of the operating system: primitives on folders and files, and nothing
// decided. Every policy built from them (which files a run examines, how a replacement is bound
// to the file that was read, where a backup may go and what stands as one, how a walk comes back
// up a tree) is written once, above this layer. One implementation per host (host_posix.cpp,
// host_win32.cpp). Every failure is raised as an IoError whose kind the implementation has already
// chosen; nothing above this layer sees errno or GetLastError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace emldatefix {

// The separator between a folder and the names in it ('/' or '\\').
extern const char kPathSeparator;

// The host's errors for what the engine itself finds: a name that is taken, a file that is not
// (or no longer) where it was, a folder that is not.
IoError FileExistsError();
IoError FileNotFoundError();
IoError FolderNotFoundError();

// `path` as the folder that holds it and its last name ("mail/old" -> "mail", "old"); the
// separators at its end do not count. The name is empty for a path that names a root or nothing.
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts SplitPath(std::string_view path);

// What tells one file or folder from another, whatever name or path leads to it: its device (on
// Windows its volume) and its number there.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileId&) const = default;
};

// What a name in a folder names itself, a link not followed.
struct FileStatus {
  enum class Type { kFile, kFolder, kLink, kOther };
  Type type = Type::kOther;
  FileId id;
  std::uint64_t size = 0;
};

struct FolderEntry {
  enum class Type { kUnknown, kFile, kFolder, kOther };
  std::string name;
  Type type = Type::kUnknown;  // as the listing tells it, without looking further
};

// The order in which a run takes a folder's entries: byte-wise by name.
inline bool ByName(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

class Folder;

// A new file in a folder, made under a name no file had. Destroying it removes it, unless it was
// given a name or took another file's place.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Gives it the owner and permissions of the file it was made like (and that file's times, where
  // it was made to keep them), then puts it on disk, content and settings. It may run on a thread
  // of its own, while nothing else touches the file.
  virtual void Flush() = 0;
  // After Flush().
  virtual FileId Id() = 0;
  // After Flush(): gives it the name `name` in its folder where no file has that name, and returns
  // true; where one has, names nothing and returns false.
  virtual bool Name(const std::string& name) = 0;
  // After Flush(): puts it in place of `name` in its folder in one step, but only while that name
  // names the file `id`: when it names another file by now, or none, nothing is replaced and the
  // error is "file not found".
  virtual void Replace(const std::string& name, const FileId& id) = 0;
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
// is the one that was reached, by its name in the folder that really holds it. Windows replaces
// no file that is open: a message is let go before its replacement takes its place.
class MessageFile : public InputFile {
 public:
  // The folder and name that hold the file, links followed: two opens that reach the same name in
  // the same folder have the same place, whatever path led there.
  virtual const std::string& Place() const = 0;
  virtual FileId Id() = 0;
  virtual std::uint64_t Size() = 0;
  // The folder that holds the file, and its name there.
  virtual std::shared_ptr<Folder> Holder() = 0;
  virtual const std::string& Name() const = 0;
  // Raises the error that replacing the file would meet (a read-only file, a folder that refuses
  // new files or this user's rename), without writing anything.
  virtual void CheckReplaceable() = 0;
  // Asks for the rest of the file to be read from the disk soon. A hint only: it raises nothing.
  virtual void ReadRestAhead() {}
  // Whether its first read had to wait for the disk: its start was not in memory yet.
  virtual bool WaitedForDisk() const { return false; }
};

// An open folder. It stays the same folder when it is moved or renamed meanwhile.
class Folder {
 public:
  virtual ~Folder() = default;
  virtual FileId Id() = 0;
  // Every entry ("." and ".." left out), in no particular order.
  virtual std::vector<FolderEntry> List() = 0;
  // Opens a file for reading without ever waiting for a writer: what the listing shows as no
  // regular file is refused without being opened; anything that turns out to be none once opened
  // is refused unread. A link is followed (see MessageFile).
  virtual std::unique_ptr<MessageFile> Open(const FolderEntry& entry) = 0;
  // Asks for the first blocks of `entry` to be read from the disk soon, when the listing shows it
  // to be a regular file and they are not in memory already. A hint only: it raises nothing,
  // changes nothing, holds no descriptor after it returns, and may be called from several threads
  // while others use the folder.
  enum class ReadAheadResult { kNotDone, kInMemory, kAsked };
  virtual ReadAheadResult ReadAhead(const FolderEntry& entry) {
    (void)entry;
    return ReadAheadResult::kNotDone;  // the host reads nothing ahead
  }
  // What `name` names here, a link not followed; none where nothing has that name.
  virtual std::optional<FileStatus> Status(const std::string& name) = 0;
  // The folder of that name in this one; null when the entry is not a folder, or is a link (links
  // to folders are not followed). A folder that is gone raises FolderNotFoundError.
  virtual std::unique_ptr<Folder> OpenSubfolder(const std::string& name) = 0;
  // The folder above this one (this one at a root).
  virtual std::unique_ptr<Folder> OpenParent() = 0;
  // Makes the sub-folder `name` where there is none, then opens it as OpenSubfolder does; a link
  // or a file of that name raises FolderNotFoundError. `made` tells whether it was made.
  virtual std::unique_ptr<Folder> MakeSubfolder(const std::string& name, bool& made) = 0;
  // A new file `name` here, made only where no file has that name (null where one has), readable
  // and writable by this user alone until its Flush() gives it the owner and permissions of the
  // file `like` (a file of the same host) was read from, and its times too when `keep_times`.
  virtual std::unique_ptr<NewFile> Create(const std::string& name, MessageFile& like,
                                          bool keep_times) = 0;
  enum class LinkResult { kLinked, kExists, kCannotLink };
  // Gives the file `from_name` in `from` (a folder of the same host) the name `name` here as well:
  // a hard link, made only where no file has that name. Says kCannotLink where hard links cannot
  // join the two (another file system, or none allowed).
  virtual LinkResult Link(Folder& from, const std::string& from_name, const std::string& name) = 0;
  // Removes `name`, but only while it names the file `id`; false when it did not.
  virtual bool Remove(const std::string& name, const FileId& id) = 0;
  // Puts the folder's names on disk.
  virtual void Flush() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Null when nothing is at `path`; raises when something is there that cannot be opened as a
  // folder (a file gives "invalid file name", as a path through a file does).
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& path) = 0;
};

// The host the program runs on.
Host& SystemHost();

}  // namespace emldatefix
