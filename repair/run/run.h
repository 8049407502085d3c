// One run of the engine: the messages it examines, in order, each repaired when it needs it. The
// folder run, RepairFile and the dry run all go through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "emldatefix/repair_folder.h"
#include "host/host.h"
#include "run/ahead_policy.h"
#include "run/backup.h"
#include "run/closer.h"
#include "run/replacement.h"
#include "run/run_threads.h"
#include "run/walk.h"
#include "run/work_ahead.h"
#include "text/text_lines.h"

namespace emldatefix {

// Raised inside a run that was asked to stop; the folder run ends there and says so in its result.
class RunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the run was stopped"; }
};

// The options of a run as the engine takes them: the program's, and what the engine's own tests
// choose besides.
struct EngineOptions : RunOptions {
  Host* host = nullptr;  // the system's host when null
  // How many messages may be examined ahead of the one the run decides on (0: none).
  std::size_t work_ahead = kWorkAheadWindow;
  // Work ahead from the first message on, whatever the host tells of waits.
  bool work_ahead_always = false;
};

// RepairFolder, on the host and with the tuning the options give.
RunResult RepairFolder(const std::string& folder, const EngineOptions& options);

// Where a message is, as a run names it: its folder's path, which ends in the separator and of
// which the part from `below_from` on is its path below the run's folder, and its name. The
// message's own paths are made only when they are needed.
struct MessagePath {
  const std::string& folder;
  std::size_t below_from;
  const std::string& name;

  std::string Path() const { return folder + name; }
  std::string Below() const { return folder.substr(below_from) + name; }
};

// How many rewritten files may still be flushing to disk, each holding its new file open, while the
// run goes on with the next ones. Timed over a folder not yet in memory: 16 gained on 4 in every
// round once the originals were let go of off the run's thread (bench/README.md), 32 no more.
inline constexpr std::size_t kFlushesInFlight = 16;
// How many files the run is done with may wait for their close at a time (beside those that hold a
// room of the work ahead's window), and how many threads close them at once.
inline constexpr std::size_t kClosingAtOnce = 8;
// How much of a message about to be copied the disk is asked for at once: all of it but the
// largest attachments. Beyond that, the system reads ahead of a file read from start to end.
inline constexpr std::uint64_t kRestAheadBytes = 64 << 20;
// How many threads examine messages ahead at most: requests in flight to a share or a disk. Their
// threads also close what the run is done with, a request of its own on a share: on a share at
// 1 ms, 128 (with a window of 128) took 0.30 s for 3,000 messages where 32 took 0.74 to 0.84 s.
inline constexpr std::size_t kWorkAheadThreads = 128;
// What a run holds open besides what it keeps a number of: its folder, the folder a walk is in and
// the one above it, a listing, a message and the folder a link led it to, a new file, the backup
// folder with the one it keeps a backup in, a copy and the original copied, the next folder of a
// walk and its listing.
inline constexpr std::size_t kAlwaysHeld = 16;

// How much of each a run keeps at a time, by the descriptors the system leaves the program: with
// few, the pools shrink (down to one file at a time); with plenty, they are the constants above.
struct RunLimits {
  std::size_t work_ahead;       // files open ahead (each may hold two while it is opened)
  std::size_t flushes;          // new files flushing while the run goes on
  std::size_t closing;          // files waiting for their close
  std::size_t renamed_folders;  // folders kept for their flush after the run has left them
  std::size_t threads;

  static RunLimits For(std::size_t open_files_left, std::size_t work_ahead);
};
// The flush of each rewritten file overlaps the work on the next files, yet the outcome is that of
// examining the files one at a time: each replaces its original only once its own content is
// durable, in the order the run wrote them, and counts (and is reported) only once it has; a
// message whose file is still waiting to be replaced is read only after that replacement is in
// place; the first failure is raised at once, the files before it being replaced first and the
// files after it discarded. With keep_going, a failure is told in its turn too: after the files
// before it are in place (and told).
class Run {
 public:
  explicit Run(const EngineOptions& options);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Discards every replacement not yet in place, and puts the names of the folders in which
  // replacements took their places on disk.
  ~Run();

  Host& host() const { return host_; }
  // How far the run has come: what it has examined, found and repaired.
  const Progress& progress() const { return progress_; }

  // More messages were found.
  void Found(std::size_t messages) { progress_.total += static_cast<std::int64_t>(messages); }

  // The run starts on `folder`, in the order of its entries; the walk goes on to `next` after it
  // (see WorkAhead::Enter). Leave() comes before the folder goes.
  void Enter(const ListedFolder& folder, NextFolder next) {
    work_ahead_.Enter(folder, std::move(next));
  }
  void Leave() { work_ahead_.Leave(); }
  // The folder the walk goes to next, where it was opened ahead (see WorkAhead::TakeNext).
  std::optional<ListedFolder> OpenedAhead(const FileId& id) { return work_ahead_.TakeNext(id); }

  // Examines the entry of `folder`, the entry `index` of the folder entered (none: a message on
  // its own).
  void Examine(Folder& folder, const FolderEntry& entry, const MessagePath& where,
               std::optional<std::size_t> index = std::nullopt);

  // Called inside the handler of an error of the file or folder `path`: with keep_going it is told
  // in its turn and the run goes on; otherwise the replacements before it are put in place and
  // the error is raised again.
  void Failed(Error& error, const std::string& path, ErrorSubject subject);

  // Whether the run must not enter `folder`, which holds its backups.
  bool HoldsBackups(Folder& folder) { return backups_ && backups_->Holds(folder); }

  // Puts every replacement still waiting in place, and the names of every folder in which one took
  // its place on disk.
  void Finish();

 private:
  struct Pending {
    std::unique_ptr<Replacement> file;  // null for a file that failed
    std::string path;
    std::string below;
    std::string place;
    std::exception_ptr failure = nullptr;  // with keep_going: a file's error, told in its turn
  };

  void ExamineFile(Folder& folder, const FolderEntry& entry, const MessagePath& where,
                   std::optional<std::size_t> index);
  // Tells the work ahead what the policy says now.
  void Paced() { work_ahead_.Pace(policy_.Active(), policy_.Threads()); }
  // Lets go of a message the run is done with: closed on a thread while messages are examined
  // ahead (its close may wait for a share), here otherwise.
  void Done(std::unique_ptr<MessageFile> file);
  // While the run waits within a replacement (for its flush): the program kept alive, and a stop
  // asked for ends the run at once.
  void WaitTick();
  void Repaired(const std::string& path);
  void CommitFirst();
  // Keeps the original of `pending` in the backup folder; what it made there, if anything.
  std::optional<MadeBackup> KeepOriginal(Pending& pending);
  void TellFailure(const std::exception_ptr& failure);
  // Raises RunStopped when the run has been asked to stop, after putting in place the
  // replacements already on disk.
  void StopIfRequested();
  // Raises RunStopped when the run has been asked to stop, discarding every replacement waiting:
  // where the first of them is itself being put in place.
  void StopNowIfRequested();
  // Discards every replacement waiting and raises RunStopped.
  [[noreturn]] void Stop();
  // Discards every replacement waiting: none of them takes its original's place.
  void DiscardPending();
  void ReportProgress();
  // Within a message that takes long (a long copy, a wait for the disk): the progress again, once
  // a tick has gone by without it, so that the program's window stays alive and a stop asked for
  // there is seen.
  void KeepAlive();
  // A replacement took its place in the folder of `path`.
  void Renamed(const std::shared_ptr<Folder>& folder, const std::string& path);
  // Puts the names of the folders in which replacements took their places on disk, all of them or
  // all but the last few.
  void FlushRenamed(std::size_t keep = 0);

  const EngineOptions& options_;
  Host& host_;
  const RunLimits limits_;
  // The run's threads and what works on them go first: what the run gave them is done, or
  // dropped, by the time they go.
  RunThreads threads_;
  Closer closer_;
  AheadPolicy policy_;
  WorkAhead work_ahead_;
  std::deque<Pending> pending_;
  // In a dry run: the places of the files the run would have replaced by now. Their new text would
  // need no repair.
  std::unordered_set<std::string> replaced_;
  Progress progress_;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  std::optional<BackupFolder> backups_;
  // The folders in which a replacement took its place since they were last flushed, each with the
  // path of its last replacement.
  std::vector<std::pair<std::shared_ptr<Folder>, std::string>> renamed_in_;
  // The first block of every message's reader, one at a time.
  std::unique_ptr<char[]> first_block_{new char[LineReader::kFirstBlockSize]};
};

}  // namespace emldatefix
