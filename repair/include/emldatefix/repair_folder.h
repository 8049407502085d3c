// The engine as the programs see it: one run over one folder, what a run is told, what it tells on
// the way, what it returns and the errors it ends with. This is the engine's one public header;
// everything else in repair/ is its own (with texts.h, the texts every program shows, and
// utf16.h, for the programs that talk to Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "emldatefix/errors.h"

namespace emldatefix {

// How far a run has come.
struct Progress {
  std::int64_t examined = 0;  // messages examined so far, repaired, left alone or failed
  std::int64_t total = 0;     // messages found so far (in a walk down a tree, more come)
  std::int64_t repaired = 0;  // messages that have replaced their originals so far
};

struct RunOptions {
  // Change nothing; only report which files a run would repair, and fail where it would fail.
  bool dry_run = false;
  // A folder that does not exist is an error ("invalid file name") rather than a folder with
  // nothing to repair.
  bool require_folder = false;
  // The folder and every folder below it, each examined as a folder run examines one, the files
  // of a folder before its sub-folders, sub-folders in byte-wise order. Links to folders are not
  // followed.
  bool recursive = false;
  // An error in one file, or in a folder below the run's folder, is handed to on_failed and the
  // run goes on with the next file or folder. An error of the run's folder still ends the run.
  bool keep_going = false;
  // Where the originals are kept ("": nowhere): before a message is replaced, its original takes
  // the same path below this folder as it has below the folder of the run, folders made as needed.
  // It may not overlap the folder of the run (OverlapError).
  std::string backup_folder;
  // Asked before each file, and now and then while one is copied or the run waits: when it says
  // so, the run ends there (RunResult::stopped). The files whose replacement is already on disk
  // are put in place and counted first; the others, the one being copied too, are discarded.
  std::function<bool()> stop_requested;
  // Called with the path of each file once it is repaired (or, in a dry run, would be).
  std::function<void(const std::string& path)> on_repaired;
  // With keep_going: called for each file or folder that failed, the error naming it.
  std::function<void(const Error& error)> on_failed;
  // Called after each message examined, and now and then while a long one is copied or the run
  // waits for the disk, so that a program can keep its window alive (see ProgressPace).
  std::function<void(const Progress& progress)> on_progress;
};

// What a run did, whether it went through or was asked to stop.
struct RunResult {
  // How many files took their originals' places (in a dry run: would have).
  std::int32_t RepairedCount = 0;
  // The run was asked to stop (stop_requested) before it was through.
  bool stopped = false;
};

// Repairs every message of `folder`. The folder is listed once, before any file is examined. The
// first error ends the run and is raised (an Error: its subject says whether it concerns a file,
// a folder or the backup folder); files repaired before it stay repaired. An empty path names no
// folder, and a folder that does not exist holds nothing (unless the options require it): nothing
// is examined. A backup folder that overlaps the folder is refused (OverlapError) before anything
// is examined. Every way out of the run, an error's too, leaves the names of the folders in which
// replacements took their places on disk.
RunResult RepairFolder(const std::string& folder, const RunOptions& options = {});

// When a program shows how far a run has come: once the run has lasted `shown_after` (a window
// after a second, a terminal's line after half a second), and at most ten times a second; until
// then the program only keeps itself alive, at the same pace.
class ProgressPace {
 public:
  static constexpr std::chrono::milliseconds kWindowAfter{1000};
  static constexpr std::chrono::milliseconds kPeriod{100};

  explicit ProgressPace(std::chrono::milliseconds shown_after = kWindowAfter);

  // Whether it is time to bring the program up to date; each time it says so, the next time is a
  // period away.
  bool Due();
  // Whether the run has lasted long enough for its progress to be shown.
  bool Shown() const;

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point next_;
  std::chrono::milliseconds shown_after_;
};

// A count as a progress bar takes it (an int), never below 0 nor above what an int holds.
int BarValue(std::int64_t count);

}  // namespace emldatefix
