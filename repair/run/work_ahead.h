// The waiting part of examining messages, done on the run's threads ahead of the run: while the run
// decides on one message, threads open the next ones of the folder's listing and read their first
// block, so that a share or a disk that answers each request late is waited for many requests at
// a time. Only what the listing shows as a regular file is opened, with the host's own open, which
// never waits and never reads what is no regular file; a thread reads, and never writes. At most
// `window` files are open ahead, each with one block, the run's files waiting for their close
// counted with them (Lend).
//
// What was done ahead is taken at the message's turn as it was then (the run decides on it as it
// would have decided at that moment); every message whose examination ahead failed is examined
// again at its turn. With a walk down a tree, the work goes on into the folder the walk goes to
// next: it is opened and listed ahead, and the walk takes it as it was then (TakeNext).
//
// Whether to work ahead, and with how many threads, is the run's to say (Pace, from its
// AheadPolicy); the threads are a Crew of the run's; the files given up ahead go to the Closer.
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
#include "host/sync.h"
#include "run/ahead_policy.h"
#include "run/closer.h"
#include "run/run_threads.h"
#include "run/walk.h"

namespace emldatefix {

// How many messages may be open ahead of the one examined, and so how many requests wait at a
// time. (bench/README.md: the share and the cold disk.)
inline constexpr std::size_t kWorkAheadWindow = 128;

// How much of a message is read ahead where each read may be a request to a share: its header,
// and the whole of most messages, so that one that needs repair is mostly copied from what was
// read ahead at its turn. One request to a share, like 4 KiB. (From memory, only the header's
// first block; from a local disk, this much is asked for.)
inline constexpr std::size_t kExaminedAheadBytes = 16 * 1024;

// A message examined ahead: opened, and its first block read where that did not wait for the disk
// (otherwise the disk is asked for it, and the run reads it from the file at its turn).
struct Examined {
  std::unique_ptr<MessageFile> file;
  std::unique_ptr<char[]> block;  // what was read of it, or none
  std::size_t size = 0;           // bytes in the block
  FileId id;
  FirstRead read;  // how its first read went
};

class WorkAhead {
 public:
  // `ids_wanted`: CloseNow() is to be called, and waits only for the threads at work on a file
  // it does not know yet.
  WorkAhead(RunThreads& threads, Closer& closer, std::size_t window, bool ids_wanted);
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  // Stops, and waits for its threads.
  ~WorkAhead();

  // Whether messages are examined ahead from now on, and by how many threads at a time. Work that
  // starts now starts at the message after the one the run is at.
  void Pace(bool active, std::size_t threads);

  // The run starts on `folder`, whose entries it takes in their order (those with a message's
  // name); the walk goes on to `next` after it.
  void Enter(const ListedFolder& folder, NextFolder next);
  // The folder the walk goes to next, as it was opened and listed ahead, where it was and was then
  // the folder `id`; none otherwise. Waits for a thread that is listing it.
  std::optional<ListedFolder> TakeNext(const FileId& id);
  // The run takes the entry `index` (a message) now: what was examined of it ahead, if anything;
  // null where nothing was, or where that failed (the run examines it itself). `wait_tick` is
  // called every tick while a thread is still at it.
  std::unique_ptr<Examined> Take(std::size_t index, const std::function<void()>& wait_tick);
  // A room of the window for a file the run is done with, while it waits for its close: what to
  // call once it is closed. Empty where the window has none free.
  std::function<void()> Lend();
  // Closes here whatever is open ahead of the file `id`: a replacement is about to take its place
  // (Windows replaces no file that is open). It is examined again at its turn.
  void CloseNow(const FileId& id);
  // No work is done in the folder from now on. (The folder after it keeps its work.)
  void Leave();
  // No work is done from now on, and what is open ahead goes to be closed: the run is over.
  void Stop();

 private:
  struct Slot {
    std::size_t index = 0;               // of the entry in its folder's listing
    bool working = true;                 // a thread is at it
    bool dropped = false;                // not wanted any more: what is made is let go of
    std::optional<FileId> id;            // once the file is open, where ids are wanted
    std::unique_ptr<Examined> examined;  // once done, unless it failed
  };
  using Slots = std::map<std::size_t, std::shared_ptr<Slot>>;
  // A folder whose messages are examined ahead, and how far.
  struct Ahead {
    ListedFolder listed;
    std::size_t claimed = 0;  // the first entry not yet looked at for a thread
    Slots slots;              // by the entry's index
  };
  // Where the folder after the one entered stands, until it is listed (next_folder_).
  enum class NextState { kNotAsked, kListing, kGone };

  // One piece of work on the messages ahead, as far as the window reaches: false where there is
  // none. On a loop of the crew.
  bool Step();
  // The next piece of work, if any. Under the lock.
  std::function<void()> Claim();
  std::function<void()> ClaimIn(Ahead& ahead, bool current);
  // How many loops to set going now: as many as there is work for while the run waits for what is
  // ahead (`behind`); otherwise one, where none runs, once a few files of the window are free, so
  // that a thread goes on from one file to the next without being woken for each. Under the lock.
  std::size_t LoopsWanted(bool behind) const;
  void SetLoopsGoing(std::size_t loops);
  // On a thread: examines `entry` of `folder` into `slot`.
  void Examine(const std::shared_ptr<Slot>& slot, Folder& folder, const FolderEntry& entry);
  // On a thread: opens and lists the folder the walk goes to next, the listing `asked`.
  void ListNext(Folder& from, const NextFolder& next, std::uint64_t asked);
  // What is given up of the work ahead, to be closed once the lock is let go.
  using Dropped = std::vector<std::unique_ptr<Examined>>;
  // Gives up what `slot` holds, or has it let go of once its thread is done. Under the lock.
  void Drop(Slot& slot, Dropped& dropped);
  void DropAll(Slots& slots, Dropped& dropped);
  void DropNext(Dropped& dropped);
  void Close(Dropped& dropped, Closer::By by);
  // Wakes the run where it waits for the entry `index` of its folder. Under the lock.
  void TellTurn(std::size_t index);
  // Files open ahead, and rooms lent. Under the lock.
  std::size_t InWindow() const { return open_ + lent_->load(); }

  Closer& closer_;
  const std::size_t window_;
  const bool ids_wanted_;
  Mutex mutex_;
  Condition changed_;
  Condition turn_;           // what the run waits for in Take() has come
  bool run_waits_ = false;   // in Take()
  std::optional<Ahead> current_;
  std::size_t at_ = 0;       // the entry the run takes next
  NextFolder next_;
  NextState next_state_ = NextState::kNotAsked;
  std::uint64_t listings_asked_ = 0;  // a listing's result stands only while it is the last asked
  std::optional<Ahead> next_folder_;  // once listed
  std::size_t open_ = 0;  // slots that hold, or will hold, a file
  // Rooms lent for the run's files waiting for their close; shared with the closes still to come.
  std::shared_ptr<std::atomic<std::size_t>> lent_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool active_ = false;
  bool stopping_ = false;
  // The run's own: whether anything may have been given out ahead in its folder, and the threads
  // last paced.
  bool worked_in_folder_ = false;
  std::size_t run_at_ = 0;  // the entry the run took last
  std::size_t paced_threads_ = 0;
  // Last: its loops are done before the rest goes.
  Crew crew_;
};

}  // namespace emldatefix
