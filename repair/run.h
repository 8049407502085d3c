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

  // Examines the entry of `folder`; `path` is how the file is named to the user.
  void Examine(Folder& folder, const FolderEntry& entry, const std::string& path);

  // Puts every replacement still waiting in place.
  void Finish();

 private:
  struct Pending {
    std::unique_ptr<OutputFile> file;
    std::string path;
    std::string place;
  };

  void ExamineFile(Folder& folder, const FolderEntry& entry, const std::string& path);
  void Repaired(const std::string& path);
  void CommitFirst();
  // Raises RunStopped when the run has been asked to stop, after putting in place the
  // replacements already on disk.
  void StopIfRequested();

  std::int32_t& count_;
  const RunOptions& options_;
  Host& host_;
  std::deque<Pending> pending_;
  // In a dry run: the places of the files the run would have replaced by now. Their new text would
  // need no repair.
  std::unordered_set<std::string> replaced_;
};

}  // namespace emldatefix
