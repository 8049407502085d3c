// A walk down a tree of folders that holds no more than it needs: the folder it is in (and the
// first one), the path of that folder, and the names of the sub-folders still to come on the way
// down to it. It comes back up by "..", checked by identity, at any depth.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "emldatefix/errors.h"
#include "host/host.h"

namespace emldatefix {

struct WalkSteps {
  // Each folder in turn, with its entries sorted byte-wise by name, its path (which ends in the
  // separator), and the way from it to the folder the walk visits next (each step ".." or a
  // sub-folder's name; empty where none follows).
  std::function<void(Folder& folder, const std::vector<FolderEntry>& entries,
                     const std::string& path, const std::vector<std::string>& next)>
      visit;
  // Called inside the handler of an error of a folder below the first one (it could not be
  // opened, listed, or come back to) with that folder's path: it rethrows to end the walk, or
  // returns, and the walk goes on without that folder.
  std::function<void(Error& error, const std::string& path)> failed;
};

// Visits `first` (whose identity is `id`, whose listing is `entries` and whose path is `path`,
// ending in the separator) and, when `recursive`, every folder below it: the folders of a folder
// after it, in byte-wise order of their names, each with the folders below it before the next.
// Links to folders are not followed.
void WalkTree(Folder& first, const FileId& id, std::vector<FolderEntry> entries, std::string path,
              bool recursive, const WalkSteps& steps);

}  // namespace emldatefix
