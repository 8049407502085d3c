/*
 * Repairs the messages of a folder, and of the folders below it when asked, through one Run. Walk
 * opens the starting folder, checks it against the backup folder and lists it before any message
 * is examined; WalkTree then calls back with the folders it visits. A requested stop arrives as
 * RunStopped and becomes part of the result, while other errors that end the run leave as
 * exceptions.
 */
#include "emldatefix/repair_folder.h"

#include "text/message.h"
#include "run/paths.h"
#include "run/run.h"
#include "run/walk.h"

namespace emldatefix {

namespace {

void Walk(Run& run, const std::string& folder, const EngineOptions& options);

}  // namespace

RunResult RepairFolder(const std::string& folder, const RunOptions& options) {
  EngineOptions engine;
  // Copies the RunOptions part alone; what EngineOptions adds keeps its defaults.
  static_cast<RunOptions&>(engine) = options;
  return RepairFolder(folder, engine);
}

RunResult RepairFolder(const std::string& folder, const EngineOptions& options) {
  RunResult result;
  if (folder.empty() && !options.require_folder) return result;
  Run run(options);
  try {
    Walk(run, folder, options);
  } catch (const RunStopped&) {
    result.stopped = true;
  }
  // Also after a stop: the files replaced before it count.
  result.RepairedCount = static_cast<std::int32_t>(run.progress().repaired);
  return result;
}

namespace {

void Walk(Run& run, const std::string& folder, const EngineOptions& options) {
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
  } catch (const OverlapError&) {
    // Caught ahead of Error so that it goes on without the folder's path set on it.
    throw;
  } catch (Error& error) {
    error.set_path(folder, ErrorSubject::kFolder);
    throw;
  }
  if (!opened) return;
  ListedFolder first;
  try {
    first.id = opened->Id();
    first.entries = Sorted(opened->List());
  } catch (Error& error) {
    error.set_path(path, ErrorSubject::kFolder);
    throw;
  }
  first.folder = std::move(opened);

  WalkSteps steps;
  steps.visit = [&](const ListedFolder& at, const std::string& at_path, const NextFolder& next) {
    // A folder of backups that turns up in the tree during the run is never walked into.
    if (run.HoldsBackups(*at.folder)) {
      // Earlier replacements go in place first; an error raised there takes the place of this one.
      run.Finish();
      throw OverlapError(Overlap::kBackupInsideFolder);
    }
    const std::vector<FolderEntry>& listed = *at.entries;
    std::size_t messages = 0;
    for (const FolderEntry& entry : listed) messages += IsMessageName(entry.name) ? 1u : 0u;
    run.Found(messages);
    run.Enter(at, next);
    // Nothing is done ahead in the folder once the run has left it, however it left.
    const struct Leaving {
      Run& run;
      ~Leaving() { run.Leave(); }
    } leaving{run};
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (!IsMessageName(listed[i].name)) continue;
      // The size of the starting path marks where the part below it begins: with "/m/" (3) and
      // "/m/in/", a backup goes to "in/" in the backup folder.
      run.Examine(*at.folder, listed[i], {at_path, path.size(), listed[i].name}, i);
    }
  };
  steps.failed = [&](Error& error, const std::string& at_path) {
    // Failed rethrows or stores the exception being handled, so this must be called from within a
    // catch block.
    run.Failed(error, at_path, ErrorSubject::kFolder);
  };
  steps.opened_ahead = [&](const FileId& id) { return run.OpenedAhead(id); };
  WalkTree(first, path, options.recursive, steps);
  run.Finish();
}

}  // namespace

}  // namespace emldatefix
