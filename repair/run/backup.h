// Where a run keeps the originals of the messages it replaces: what it may take as a backup, what
// it makes, what it removes again, and which backup folders it refuses. Decided on the identities
// of files and folders, never on their paths, over the host's primitives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emldatefix/errors.h"
#include "host/host.h"
#include "run/replacement.h"

namespace emldatefix {

// The identities of `folder` and of every folder above it, up to its root (by "..").
std::vector<FileId> FolderAndAbove(Folder& folder);

// The folder at `path`, made where it is missing, with the folders above it; each new folder's
// name is put on disk, in the folder above it, before it is used.
std::unique_ptr<Folder> MakeFolders(Host& host, const std::string& path);

// How `backup_folder` lies to `folder`. A backup folder that does not exist yet is judged where it
// would be made. In a recursive run the tree below the folder counts too: a folder in it that is
// the backup folder, holds it or receives backups of that tree (through a mount, say) overlaps.
Overlap FoldersOverlap(Host& host, const std::string& folder, const std::string& backup_folder,
                       bool recursive);

// A backup this run made: removed again when its message is not replaced after all.
struct MadeBackup {
  std::shared_ptr<Folder> folder;
  std::string name;
  FileId id;
};

class BackupFolder {
 public:
  BackupFolder(Host& host, std::string path);

  // Keeps `original` as `relative` (its path below the run's folder) in the backup folder, on
  // disk before it returns: a hard link where one can join them, or else a flushed copy of the
  // very file that was read, which keeps its times. A file already at that name is never
  // overwritten; it stands as the backup when it is the original itself or holds the same bytes
  // (what a run cut short, or another run, left there), and otherwise the message fails with "file
  // exists". So does a backup that would land in the message's own folder, where that name is the
  // original itself. Returns the backup it made, if it made one. `check_stop` is called now and
  // then in a copy.
  std::optional<MadeBackup> Keep(const Original& original, const std::string& relative,
                                 const std::function<void()>& check_stop);

  // Whether the name of `original` still names the file that was read.
  static bool InPlace(const Original& original);

  // Removes a backup Keep() made, unless its name names another file by now.
  static void Remove(const MadeBackup& backup);

  // Whether the walk of a run must not enter `folder`: the backup folder, one above it, or one
  // a backup was kept in.
  bool Holds(Folder& folder);

  const std::string& path() const { return path_; }

 private:
  // The folder below the backup folder that `relative` (ending in the separator, or empty)
  // names, made as needed.
  std::shared_ptr<Folder> FolderFor(const std::string& relative);
  // Whether `name` in `folder` holds `original` already: the file itself, or a copy of it.
  bool StandsAsBackup(Folder& folder, const std::string& name, const Original& original);

  Host& host_;
  std::string path_;
  std::shared_ptr<Folder> root_;
  std::vector<FileId> above_;  // the backup folder (or where it will be made) and those above
  std::vector<FileId> used_;   // the folders below it a backup was kept in
  std::string current_relative_;
  std::shared_ptr<Folder> current_;
  std::unique_ptr<char[]> blocks_;  // two, for copying and comparing
};

}  // namespace emldatefix
