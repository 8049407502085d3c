#include "repair_folder.h"

#include <algorithm>

#include "walk.h"

namespace emldatefix {

std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries) {
  std::erase_if(entries, [](const FolderEntry& entry) { return !IsMessageName(entry.name); });
  std::sort(entries.begin(), entries.end(), ByName);
  return entries;
}

std::int32_t RepairFolder(const std::string& folder, const RunOptions& options) {
  std::int32_t RepairedCount = 0;
  if (folder.empty() && !options.require_folder) return RepairedCount;
  Run run(RepairedCount, options);
  const std::string path = WithFinalSeparator(folder);
  std::unique_ptr<Folder> opened;
  try {
    opened = folder.empty() ? nullptr : run.host().OpenFolder(folder);
    if (!opened && options.require_folder) throw IoError(ErrorKind::kInvalidFileName, 0);
    if (opened && !options.backup_folder.empty()) {
      const Overlap overlap =
          FoldersOverlap(run.host(), folder, options.backup_folder, options.recursive);
      if (overlap != Overlap::kNone) throw OverlapError(overlap);
    }
  } catch (Error& error) {
    error.set_path(folder);
    throw;
  }
  if (!opened) return RepairedCount;
  FileId id;
  std::vector<FolderEntry> entries;
  try {
    id = opened->Id();
    entries = opened->List();
  } catch (Error& error) {
    error.set_path(path);
    throw;
  }

  WalkSteps steps;
  steps.visit = [&](Folder& at, const std::vector<FolderEntry>& listed, const std::string& at_path,
                    const std::vector<std::string>& next) {
    // A folder of backups that turns up in the tree during the run is never walked into.
    if (run.HoldsBackups(at)) {
      run.Finish();
      throw OverlapError(Overlap::kBackupInsideFolder);
    }
    std::size_t messages = 0;
    for (const FolderEntry& entry : listed) messages += IsMessageName(entry.name) ? 1u : 0u;
    run.Found(messages);
    run.Enter(at, listed, next);
    // No hint is given in the folder once the run has left it, however it left.
    const struct Leaving {
      Run& run;
      ~Leaving() { run.Leave(); }
    } leaving{run};
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (!IsMessageName(listed[i].name)) continue;
      run.At(i);
      run.Examine(at, listed[i], {at_path, path.size(), listed[i].name});
    }
  };
  steps.failed = [&](Error& error, const std::string& at_path) { run.Failed(error, at_path); };
  WalkTree(*opened, id, std::move(entries), path, options.recursive, steps);
  run.Finish();
  return RepairedCount;
}

}  // namespace emldatefix
