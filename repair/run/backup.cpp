#include "run/backup.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "run/paths.h"
#include "run/walk.h"

namespace emldatefix {

namespace {

constexpr std::size_t kBlock = 1 << 20;

bool Contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads until `size` bytes or the end of the file.
std::size_t ReadFull(InputFile& file, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = file.Read(data + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// The file that was read, opened again by its name, which must still lead to it.
std::unique_ptr<MessageFile> Reopen(const Original& original) {
  const std::optional<FileStatus> now = original.folder->Status(original.name);
  if (!now || now->id != original.id) throw FileNotFoundError();
  std::unique_ptr<MessageFile> file =
      original.folder->Open({original.name, FolderEntry::Type::kFile});
  if (file->Id() != original.id) throw FileNotFoundError();
  return file;
}

// The sub-folder `name` of `above`, made if there is none; a new one's name is on disk before
// anything is kept in it.
std::unique_ptr<Folder> Subfolder(Folder& above, const std::string& name) {
  bool made = false;
  std::unique_ptr<Folder> folder = above.MakeSubfolder(name, made);
  if (made) above.Flush();
  return folder;
}

}  // namespace

std::vector<FileId> FolderAndAbove(Folder& folder) {
  std::vector<FileId> ids = {folder.Id()};
  std::unique_ptr<Folder> at = folder.OpenParent();
  // At a root, ".." is the root itself.
  for (FileId id = at->Id(); !Contains(ids, id); id = at->Id()) {
    ids.push_back(id);
    at = at->OpenParent();
  }
  return ids;
}

std::unique_ptr<Folder> MakeFolders(Host& host, const std::string& path) {
  if (std::unique_ptr<Folder> folder = host.OpenFolder(path)) return folder;
  const PathParts parts = SplitPath(path);
  if (parts.name.empty()) throw FolderNotFoundError();
  return Subfolder(*MakeFolders(host, parts.folder), parts.name);
}

Overlap FoldersOverlap(Host& host, const std::string& folder, const std::string& backup_folder,
                       bool recursive) {
  std::shared_ptr<Folder> repaired = host.OpenFolder(folder);
  if (repaired == nullptr) return Overlap::kNone;
  // The backup folder, or the nearest folder above it that exists, where it would be made.
  bool exists = true;
  std::string at = backup_folder;
  std::unique_ptr<Folder> backup = host.OpenFolder(at);
  while (backup == nullptr) {
    exists = false;
    const PathParts parts = SplitPath(at);
    if (parts.name.empty()) return Overlap::kNone;
    at = parts.folder;
    backup = host.OpenFolder(at);
  }
  const std::vector<FileId> folder_line = FolderAndAbove(*repaired);
  const std::vector<FileId> backup_line = FolderAndAbove(*backup);
  if (exists && backup_line.front() == folder_line.front()) return Overlap::kSame;
  if (Contains(backup_line, folder_line.front())) return Overlap::kBackupInsideFolder;
  if (exists && Contains(folder_line, backup_line.front())) return Overlap::kFolderInsideBackup;
  if (!recursive) return Overlap::kNone;

  // The tree below the folder: none of its folders may lead to the backup folder, and none may
  // be where a backup of the tree would land (the backup folder's folder of the same path).
  Overlap overlap = Overlap::kNone;
  std::unordered_set<FileId, FileIdHash> tree;
  std::vector<FileId> landings;
  const std::string root = WithFinalSeparator(folder);
  WalkSteps steps;
  steps.visit = [&](const ListedFolder& visited, const std::string& path, const NextFolder&) {
    const FileId id = visited.id;
    tree.insert(id);
    if (path.size() == root.size()) return;
    if (Contains(backup_line, id)) overlap = Overlap::kBackupInsideFolder;
    if (!exists) return;
    try {
      if (std::unique_ptr<Folder> landing =
              host.OpenFolder(WithFinalSeparator(backup_folder) + path.substr(root.size()))) {
        landings.push_back(landing->Id());
      }
    } catch (const Error&) {
      // Not a folder there: nothing lands in it, and the run says why when it gets there.
    }
  };
  steps.failed = [](Error&, const std::string&) {};  // the run meets it, and says so
  ListedFolder first{repaired, folder_line.front(), nullptr};
  try {
    first.entries = Sorted(first.folder->List());
  } catch (const Error&) {
    return Overlap::kNone;  // the run says why
  }
  WalkTree(first, root, true, steps);
  if (overlap != Overlap::kNone) return overlap;
  for (const FileId& landing : landings) {
    if (tree.contains(landing)) return Overlap::kFolderInsideBackup;
  }
  return Overlap::kNone;
}

BackupFolder::BackupFolder(Host& host, std::string path)
    : host_(host), path_(std::move(path)), blocks_(new char[2 * kBlock]) {}

std::shared_ptr<Folder> BackupFolder::FolderFor(const std::string& relative) {
  if (root_ == nullptr) {
    root_ = MakeFolders(host_, path_);
    above_ = FolderAndAbove(*root_);
  }
  if (relative.empty()) return root_;
  if (current_ != nullptr && current_relative_ == relative) return current_;
  // Made one folder at a time below the backup folder, none followed where it is a link; from
  // the folder of the last backup when this one is below it.
  std::shared_ptr<Folder> at = root_;
  std::size_t start = 0;
  if (current_ != nullptr && relative.starts_with(current_relative_)) {
    at = current_;
    start = current_relative_.size();
  }
  while (start < relative.size()) {
    const std::size_t end = relative.find(kPathSeparator, start);
    at = Subfolder(*at, relative.substr(start, end - start));
    start = end + 1;
  }
  current_ = std::move(at);
  current_relative_ = relative;
  return current_;
}

bool BackupFolder::Holds(Folder& folder) {
  const FileId id = folder.Id();
  return Contains(above_, id) || Contains(used_, id);
}

bool BackupFolder::InPlace(const Original& original) {
  try {
    const std::optional<FileStatus> now = original.folder->Status(original.name);
    return now && now->id == original.id;
  } catch (const Error&) {
    return false;
  }
}

std::optional<MadeBackup> BackupFolder::Keep(const Original& original, const std::string& relative,
                                             const std::function<void()>& check_stop) {
  const std::size_t slash = relative.rfind(kPathSeparator);
  const std::string name = relative.substr(slash + 1);
  const std::shared_ptr<Folder> folder =
      FolderFor(slash == std::string::npos ? "" : relative.substr(0, slash + 1));
  const FileId folder_id = folder->Id();
  // There, that name is the original itself.
  if (folder_id == original.folder->Id()) throw FileExistsError();
  if (!Contains(used_, folder_id)) used_.push_back(folder_id);
  std::optional<MadeBackup> made;
  switch (folder->Link(*original.folder, original.name, name)) {
    case Folder::LinkResult::kLinked: {
      // Linked by name: the name must still have led to the file that was read.
      const std::optional<FileStatus> linked = folder->Status(name);
      if (!linked || linked->id != original.id) {
        if (linked) folder->Remove(name, linked->id);
        throw FileNotFoundError();
      }
      made = MadeBackup{folder, name, linked->id};
      break;
    }
    case Folder::LinkResult::kExists:
      if (!StandsAsBackup(*folder, name, original)) throw FileExistsError();
      break;
    case Folder::LinkResult::kCannotLink: {
      // A copy of exactly the file that was read: opened again, without waiting for anything,
      // and only while its name still leads to it.
      const std::unique_ptr<MessageFile> source = Reopen(original);
      const std::unique_ptr<NewFile> copy = CreateTemporary(*folder, *source, true);
      for (std::size_t got; (got = source->Read(blocks_.get(), kBlock)) > 0;) {
        copy->Write(blocks_.get(), got);
        check_stop();
      }
      copy->Flush();
      if (copy->Name(name)) {
        made = MadeBackup{folder, name, copy->Id()};
      } else if (!StandsAsBackup(*folder, name, original)) {
        throw FileExistsError();
      }
      break;
    }
  }
  // Its name on disk before the message changes; also one that another run made and that this
  // run takes as its backup.
  try {
    folder->Flush();
  } catch (...) {
    if (made) Remove(*made);
    throw;
  }
  return made;
}

void BackupFolder::Remove(const MadeBackup& backup) {
  try {
    backup.folder->Remove(backup.name, backup.id);
  } catch (const Error&) {
    // It stays: a backup too many is no loss.
  }
}

bool BackupFolder::StandsAsBackup(Folder& folder, const std::string& name,
                                  const Original& original) {
  const std::optional<FileStatus> existing = folder.Status(name);
  if (!existing || existing->type != FileStatus::Type::kFile) return false;
  if (existing->id == original.id) return true;
  const std::unique_ptr<MessageFile> source = Reopen(original);
  if (existing->size != source->Size()) return false;
  const std::unique_ptr<MessageFile> kept = folder.Open({name, FolderEntry::Type::kFile});
  if (kept->Id() != existing->id) return false;
  char* const a = blocks_.get();
  char* const b = blocks_.get() + kBlock;
  for (;;) {
    const std::size_t got = ReadFull(*kept, a, kBlock);
    if (got != ReadFull(*source, b, kBlock)) return false;
    if (got == 0) return true;
    if (std::memcmp(a, b, got) != 0) return false;
  }
}

}  // namespace emldatefix
