// One run of the engine: the messages it examines, in order, each repaired when it needs it. The
// folder run, RepairFile and the dry run all go through it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

#include "host.h"
#include "repair_file.h"

namespace emldatefix {

// How many rewritten files may still be flushing to disk, each holding its new file open, while the
// run goes on with the next ones.
inline constexpr std::size_t kFlushesInFlight = 4;

// The flush of each rewritten file overlaps the work on the next files, yet the outcome is that of
// examining the files one at a time: each replaces its original only once its own content is
// durable, in the order the run wrote them, and counts (and is reported) only once it has; a
// message whose file is still waiting to be replaced is read only after that replacement is in
// place; the first failure is raised at once, the files before it being replaced first and the
// files after it discarded.
class Run {
 public:
  Run(std::int32_t& RepairedCount, const RunOptions& options);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Discards every replacement not yet in place.
  ~Run();

  Host& host() const { return host_; }

  // More messages were found.
  void Found(std::size_t messages) { progress_.total += static_cast<std::int64_t>(messages); }

  // Examines the entry of `folder`; `path` is how the file is named to the user, `relative` its
  // path below the folder the run was given (where a backup of it goes).
  void Examine(Folder& folder, const FolderEntry& entry, const std::string& path,
               const std::string& relative);

  // Puts every replacement still waiting in place.
  void Finish();

 private:
  struct Pending {
    std::unique_ptr<OutputFile> file;
    std::string path;
    std::string relative;
    std::string place;
  };

  void ExamineFile(Folder& folder, const FolderEntry& entry, const std::string& path,
                   const std::string& relative);
  void Repaired(const std::string& path);
  void CommitFirst();
  // Keeps the original of `pending` in the backup folder.
  void KeepOriginal(const Pending& pending);
  // An error of one file: handed on and the run goes on, or the run ends with it.
  void Failed(Error& error, const std::string& path);
  // Raises RunStopped when the run has been asked to stop, after putting in place the
  // replacements already on disk.
  void StopIfRequested();
  void ReportProgress();

  std::int32_t& count_;
  const RunOptions& options_;
  Host& host_;
  std::deque<Pending> pending_;
  // In a dry run: the places of the files the run would have replaced by now. Their new text would
  // need no repair.
  std::unordered_set<std::string> replaced_;
  Progress progress_;
  // The backup folder of the run, and the one of the folder whose originals were kept last.
  std::unique_ptr<Folder> backup_root_;
  std::string backup_relative_;
  std::unique_ptr<Folder> backup_current_;
};

}  // namespace emldatefix
