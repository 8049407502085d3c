// The waiting part of examining messages, done on the run's threads ahead of the run: while the run
// decides on one message, threads open the next ones of the folder's listing and read their first
// blocks, so that a share or a disk that answers each request late is waited for many requests at
// a time. Only what the listing shows as a regular file is opened, with the host's own open, which
// never waits and never opens for reading what is no regular file; a thread reads, and never
// writes. At most `window` files are open ahead, each with one block.
//
// What was done ahead is only ever taken at the message's turn, and only while its name still
// names that very file, unchanged (MessageFile::Unchanged): a message replaced, removed, renamed,
// changed or made unreadable meanwhile is examined again at its turn, as is every one whose
// examination ahead failed; so the run gives exactly what examining the files one at a time gives.
// With a walk down a tree, the work goes on into the folder the run goes to next.
//
// Where the host tells whether a read had to wait, the work starts only once the disk has made the
// run wait for two messages in a row, and stops again while what it reads keeps being in memory;
// and a thread does not wait for the disk to read a message's start, but asks for it and goes on
// to the next message (the run reads it at its turn, from memory by then, mostly).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "run/let_go.h"
#include "run/run_threads.h"
#include "host/sync.h"

namespace emldatefix {

// How many messages may be open ahead of the one examined, and so how many requests wait at a
// time. (bench/README.md: the share and the cold disk.)
inline constexpr std::size_t kWorkAheadWindow = 32;

// How much of a message is read ahead: its header, and the whole of most messages, so that one
// that needs repair is mostly copied from memory at its turn. One request to a share, like 4 KiB.
inline constexpr std::size_t kExaminedAheadBytes = 16 * 1024;

// How many threads examine at a time while they ask the disk for what they would read instead of
// waiting for it: they wait only for the processor then, and more of them take turns at the lock.
// (A disk that makes them wait, a share, a host that cannot tell: as many as the run gives.)
inline constexpr std::size_t kAskingLoops = 8;

// A message examined ahead: opened, and its first block read where that did not wait for the disk
// (otherwise the disk is asked for it, and the run reads it from the file at its turn).
struct Examined {
  std::unique_ptr<MessageFile> file;
  std::unique_ptr<char[]> block;  // kExaminedAheadBytes bytes, or none
  std::size_t size = 0;           // of them read
  FileId id;
};

class WorkAhead {
 public:
  // `always`: work ahead from the first message on (the host cannot tell a wait). At most `loops`
  // threads examine at a time.
  WorkAhead(RunThreads& threads, LetGo& let_go, std::size_t window, std::size_t loops, bool always);
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  // Stops: waits for the threads still at work, lets go of every file open ahead.
  ~WorkAhead();

  // The run starts on the entries of `folder`, sorted, which it takes in that order (those with a
  // message's name); the folder after it is reached from it by `next` (each step ".." or a
  // sub-folder's name; empty: none). Until Leave(), `folder` and `entries` must stay as they are.
  void Enter(Folder& folder, const std::vector<FolderEntry>& entries,
             std::vector<std::string> next);
  // The run takes the entry `index` (a message) now: what was examined of it ahead, if anything;
  // null where nothing was, or where that failed (the run examines it itself). `wait_tick` is
  // called at least ten times a second while a thread is still at it.
  std::unique_ptr<Examined> Take(std::size_t index, const std::function<void()>& wait_tick);
  // Whether the message the run has just read itself had to wait for the disk.
  void Read(bool waited);
  // A replacement is about to take the place of the file `id`: no thread may hold it open ahead
  // (Windows replaces no file that is open), so what is open of it ahead is let go of, here and
  // now, and examined again at its turn.
  void Release(const FileId& id);
  // The run is done with `file` (the file `id`), taken from what was examined ahead or opened
  // itself: a thread at work ahead lets go of it between two messages, counted in the window
  // meanwhile. False where the window has no room for it: the caller lets go of it.
  bool Dispose(std::unique_ptr<MessageFile>& file, const FileId& id);
  // No work is done in the folder from now on: it may go. (The folder after it keeps its work.)
  void Leave();
  // No work is done from now on, and what is open ahead is let go of: the run is over.
  void Stop();

  // Whether messages are being examined ahead: the run lets go of its files on its threads then.
  bool Active() const { return active_.load(std::memory_order_relaxed); }

 private:
  struct Disposed {
    std::unique_ptr<MessageFile> file;
    FileId id;
  };
  struct Slot {
    std::size_t index = SIZE_MAX;        // of the entry in the run's folder (not the next one)
    bool working = true;                 // a thread is at it
    bool dropped = false;                // not wanted any more: what is made is let go of
    std::optional<FileId> id;            // once the file is open
    std::unique_ptr<Examined> examined;  // once done, unless it failed
  };
  // What is known of the folder the run goes to next, once a thread has listed it.
  struct NextFolder {
    std::shared_ptr<Folder> folder;
    FileId id;
    std::vector<FolderEntry> messages;  // its messages that are regular files, sorted
    std::size_t claimed = 0;            // those given to a thread so far
    std::map<std::string, std::shared_ptr<Slot>> slots;
  };

  // The next piece of work on the messages ahead, as far as the window reaches; empty where there is
  // none. Under the lock.
  std::function<void()> Claim();
  // How many more threads to set to work: as many as there is work for while the run has had to
  // wait for what is ahead (`behind`), otherwise one once a few files of the window are free or
  // wait to be let go of, so that a thread goes on from one file to the next without being woken
  // for each. Under the lock.
  std::size_t LoopsWanted(bool behind) const;
  // How many threads may examine at a time now. Under the lock.
  std::size_t LoopsAtMost() const;
  // Counts that many as at work, to be set to work once the lock is let go. Under the lock.
  std::size_t SetToWork(bool behind);
  // Sets `count` threads to work, once the lock is let go.
  void StartLoops(std::size_t count);
  // On a thread: takes work and does it until there is none left within the window.
  void Loop();
  // On a thread: examines `entry` of `folder` (the run's folder, or the next one) into `slot`.
  void Examine(const std::shared_ptr<Slot>& slot, Folder& folder, const FolderEntry& entry,
               bool in_current);
  // On a thread: opens and lists the folder the run goes to next.
  void ListNext(Folder& from, const std::vector<std::string>& next);
  // Lets go of what `slot` holds, or has it let go of once its thread is done. Under the lock.
  void Drop(const std::shared_ptr<Slot>& slot);
  void DropNext();
  // Waits until no thread works in the run's folder. With the lock held by `lock`.
  void WaitForCurrent(std::unique_lock<Mutex>& lock);
  // Wakes the run where it waits for the entry `index`. Under the lock.
  void TellTurn(std::size_t index);

  RunThreads& threads_;
  LetGo& let_go_;
  const std::size_t window_;
  const std::size_t max_loops_;
  const bool always_;
  Mutex mutex_;
  Condition changed_;
  Condition turn_;            // what the run waits for in Take() has come
  bool run_waits_ = false;    // in Take()
  Folder* folder_ = nullptr;
  const std::vector<FolderEntry>* entries_ = nullptr;
  std::vector<std::string> next_;
  std::size_t at_ = 0;       // the entry the run takes next
  std::size_t claimed_ = 0;  // the first entry not yet looked at for a thread
  std::map<std::size_t, std::shared_ptr<Slot>> slots_;
  std::vector<Disposed> disposed_;  // to be let go of by a thread
  std::vector<FileId> closing_;     // being let go of by a thread
  std::size_t open_ = 0;            // slots that hold, or will hold, a file, and files disposed of
  std::size_t busy_ = 0;          // threads at work (loops given and not yet over)
  std::size_t busy_current_ = 0;  // pieces of work under way in the run's folder
  enum class NextState { kNone, kListing, kListed, kFailed } next_state_ = NextState::kNone;
  std::optional<NextFolder> next_folder_;
  std::atomic<bool> active_;
  int waits_in_a_row_ = 0;     // messages the run read itself that had to wait
  std::size_t in_memory_ = 0;  // messages read ahead in a row that were in memory
  bool asking_ = false;         // the last read ahead that was not in memory was asked for
  bool stopping_ = false;
};

}  // namespace emldatefix
