// A walk down a tree of folders that holds no more than it needs: the folder it is in (and the
// first one), the path of that folder, and the names of the sub-folders still to come on the way
// down to it. It comes back up by "..", checked by identity, at any depth.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emldatefix/errors.h"
#include "host/host.h"

namespace emldatefix {

// A folder as the walk visits it: open, with its identity and its entries sorted byte-wise by
// name, listed once.
struct ListedFolder {
  std::shared_ptr<Folder> folder;
  FileId id;
  std::shared_ptr<const std::vector<FolderEntry>> entries;
};

// Where the walk goes after a folder: the way there from it (each step ".." or a sub-folder's
// name; empty where none follows), and the folder it must be, as its folder's listing showed it
// (none where that could not be told).
struct NextFolder {
  std::vector<std::string> way;
  std::optional<FileId> id;
};

struct WalkSteps {
  // Each folder in turn, with its path (which ends in the separator), and where the walk goes next.
  std::function<void(const ListedFolder& folder, const std::string& path, const NextFolder& next)>
      visit;
  // Called inside the handler of an error of a folder below the first one (it could not be
  // opened, listed, or come back to) with that folder's path: it rethrows to end the walk, or
  // returns, and the walk goes on without that folder.
  std::function<void(Error& error, const std::string& path)> failed;
  // The folder the walk goes to next, where it was opened and listed already (it was the folder
  // `id` then); none otherwise, and the walk opens and lists it itself.
  std::function<std::optional<ListedFolder>(const FileId& id)> opened_ahead;
};

// Visits `first` and, when `recursive`, every folder below it: the folders of a folder after it,
// in byte-wise order of their names, each with the folders below it before the next. `path` is
// the first folder's path, ending in the separator. Links to folders are not followed.
void WalkTree(const ListedFolder& first, std::string path, bool recursive, const WalkSteps& steps);

// `entries` sorted as a walk visits them.
std::shared_ptr<const std::vector<FolderEntry>> Sorted(std::vector<FolderEntry> entries);

}  // namespace emldatefix
