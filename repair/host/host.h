// What the engine asks of the operating system: primitives on folders and files, and nothing
// decided. Every policy built from them (which files a run examines, how a replacement is bound
// to the file that was read, where a backup may go and what stands as one, how a walk comes back
// up a tree) is written once, above this layer. One implementation per host (host_posix.cpp,
// host_win32.cpp). Every failure is raised as an IoError whose kind the implementation has already
// chosen; nothing above this layer sees errno or GetLastError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emldatefix/errors.h"
#include "text/files.h"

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

struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(id.number * 0x9e3779b97f4a7c15u ^ id.device);
  }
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

// What keeps a file in being after the run is done with it: letting it go (its close) may wait for
// a server, or for the disk to free the blocks of a file that has lost its last name.
class Held {
 public:
  virtual ~Held() = default;
};

// A new file in a folder, made under a name no file had. Destroying it removes it, unless it was
// given a name or took another file's place.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Hands the bytes written from `offset` on, `size` of them, to the disk without waiting for
  // them: a start only, so that little is left for the flush. A failure shows in the flush.
  virtual void WriteBack(std::uint64_t offset, std::uint64_t size) {
    (void)offset;
    (void)size;
  }
  // Gives it the owner and permissions of the file it was made like (and that file's times, where
  // it was made to keep them), then puts it on disk, content and settings, and closes it. It may
  // run on a thread of its own, while nothing else touches the file.
  virtual void Flush() = 0;
  // After Flush().
  virtual FileId Id() = 0;
  // After Flush(): gives it the name `name` in its folder where no file has that name, and returns
  // true; where one has, names nothing and returns false.
  virtual bool Name(const std::string& name) = 0;
  // After Flush(): puts it in place of `name` in its folder in one step, but only while that name
  // names the file `id`: when it names another file by now, or none, nothing is replaced and the
  // error is "file not found". Returns what still holds the replaced original, if anything: the
  // run lets go of it on a thread of its own.
  virtual std::unique_ptr<Held> Replace(const std::string& name, const FileId& id) = 0;
};

// A message opened for reading. A link is followed once, when it is opened: from then on the file
// is the one that was reached, by its name in the folder that really holds it. Windows replaces
// no file that is open: a message is let go before its replacement takes its place. It may be
// opened and read on one thread and used on another, one at a time.
// Whether a read found its bytes in memory.
enum class InMemory { kYes, kNo, kCannotTell };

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
  // Reads up to `size` bytes, as Read() does, but only where that need not wait for the disk:
  // kYes with `read` set; kNo, nothing read, where the bytes are not in memory; kCannotTell,
  // nothing read, where the host has no such read.
  virtual InMemory ReadIfInMemory(char* data, std::size_t size, std::size_t& read) {
    (void)data;
    (void)size;
    read = 0;
    return InMemory::kCannotTell;
  }
  // Tells the system how the file is to be read: the bytes from `offset` on, `size` of them (0: to
  // the end), soon (kSoon: the disk is asked for them now), or from start to end (kInOrder). A
  // hint only: it raises nothing.
  enum class Advice { kSoon, kInOrder };
  virtual void Advise(Advice advice, std::uint64_t offset, std::uint64_t size) {
    (void)advice;
    (void)offset;
    (void)size;
  }
  // Whether the name it was opened by, in the folder that holds it, still names this very file as
  // a regular file, and nothing of it has changed since it was opened (its content, permissions
  // and links as they were then). Raises nothing: false where that cannot be told.
  virtual bool Unchanged() = 0;
};

// An open folder. It stays the same folder when it is moved or renamed meanwhile.
class Folder {
 public:
  virtual ~Folder() = default;
  virtual FileId Id() = 0;
  // Every entry ("." and ".." left out), in no particular order.
  virtual std::vector<FolderEntry> List() = 0;
  // Opens a file for reading without ever waiting for a writer: what the name leads to is looked
  // at first, and what is no regular file then (a FIFO, a device, a socket, a folder) is refused
  // without being opened for reading, whatever the listing showed. A link is followed (see
  // MessageFile).
  virtual std::unique_ptr<MessageFile> Open(const FolderEntry& entry) = 0;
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

// Every call of the primitives above may come from any thread, several at a time, each on objects
// of its own; an object is used by one thread at a time (a folder's Open, Status, OpenSubfolder,
// OpenParent, Id and List by several).
class Host {
 public:
  virtual ~Host() = default;
  // Null when nothing is at `path`; raises when something is there that cannot be opened as a
  // folder (a file gives "invalid file name", as a path through a file does).
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& path) = 0;
  // How many more files and folders the program may hold open at a time, beside those it holds
  // now, as far as the system sets it a limit.
  virtual std::size_t OpenFilesLeft() { return SIZE_MAX; }
  // Whether a file may take the place of another that is open (Windows: not).
  virtual bool ReplacesOpenFiles() const { return true; }
};

// The host the program runs on.
Host& SystemHost();

// Starts `work` on a thread of its own, on which none of the program's signal handlers ever runs
// (a stop signal is noted by the program's own threads). Raises std::system_error where no thread
// can be made.
std::thread StartThread(std::function<void()> work);

}  // namespace emldatefix
