// The threads of a run, and the work given to them. A run owns one set of threads: started as work
// comes (never more than its limit), each taking the work given in turn, and all of them joined
// before the run returns. None of them ever runs one of the program's signal handlers (see
// StartThread). What they do, and so every host call made off the run's own thread:
//
//   - examining messages ahead of the run (WorkAhead, a Crew of loops): Folder::Open of what the
//     listing shows as a regular file, MessageFile::Id(), its first read where it is in memory
//     (ReadIfInMemory) or else a request for it to the disk (Advise), or a plain Read() where the
//     host cannot tell; on the way into the next folder of a walk, Folder::OpenSubfolder,
//     OpenParent, Id() and List();
//   - closing files the run is done with (Closer, a Crew of loops, and the loops working ahead
//     between two messages): the close of a message, and of a replaced original that was held
//     (the system may free its blocks then); on the run's way out, the removal of the new files
//     it drops (NewFile's destructor, after its flush if one is under way);
//   - flushing a repaired message's new file (Replacement, a Job): NewFile::Flush().
//
// Everything else, and every decision, write, replacement, count and report, stays on the run's
// thread, in the order of the messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "emldatefix/repair_folder.h"
#include "host/sync.h"

namespace emldatefix {

// How often a run that waits (for a thread, a flush, the disk) keeps the program alive and looks
// whether it was asked to stop: at the pace at which a program shows its progress.
inline constexpr std::chrono::milliseconds kTick = ProgressPace::kPeriod;

class RunThreads {
 public:
  explicit RunThreads(std::size_t limit);
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  // Waits for the work given to be done, then joins every thread.
  ~RunThreads();

  // Gives `work` to a thread: an idle one, or a new one while fewer than the limit run. Where none
  // can take it (the limit is 0, or no thread can be made), does it here and now.
  void Give(std::function<void()> work);

 private:
  void Work();

  const std::size_t limit_;
  Mutex mutex_;
  Condition changed_;
  std::deque<std::function<void()>> waiting_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Loops of one kind on the run's threads, and the one count of them: each loop does one piece of
// work after the other (`step` returns false where there is none) and ends once there is none,
// or once more loops run than are wanted. A thread thus goes on from one piece to the next without
// being woken for each. Work given just as a loop finds none is not left behind: a loop that
// finds none ends only when nobody asked for loops (Want) meanwhile.
class Crew {
 public:
  Crew(RunThreads& threads, std::function<bool()> step);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  // Waits until no loop runs.
  ~Crew();

  // At most `most` loops from now on; those beyond end after their piece of work.
  void Limit(std::size_t most);
  // Sets loops going until `loops` run (within the limit): there is work for them.
  void Want(std::size_t loops);
  std::size_t Running() const;

 private:
  void Loop();

  RunThreads& threads_;
  const std::function<bool()> step_;
  mutable Mutex mutex_;
  Condition changed_;
  // Changed under the lock; read without it by the loops between two pieces of work.
  std::atomic<std::size_t> most_ = SIZE_MAX;
  std::atomic<std::size_t> running_ = 0;
  std::atomic<std::uint64_t> asked_ = 0;  // times Want() was called: a loop that saw none since
                                          // may end
};

// A piece of work that either a thread of the run or the run itself does, whichever comes to it
// first: the run never waits for a thread that has not started it.
class Job {
 public:
  explicit Job(std::function<void()> work) : work_(std::move(work)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Gives the job to a thread of `threads` (with none to take it, it is done at once).
  static std::shared_ptr<Job> Start(RunThreads& threads, std::function<void()> work);

  // Whether it is done (Finish() would not wait).
  bool Done() const;
  // Does the work here if nobody has started it, or waits for it, calling `wait_tick` every tick
  // meanwhile (it may raise, to give up waiting); raises the work's error.
  void Finish(const std::function<void()>& wait_tick = {});
  // Makes sure the work is not under way: it is dropped if nobody started it, waited for if it is
  // under way. Its error, if any, is dropped.
  void Cancel();

 private:
  // Whether the caller is the one to do the work.
  bool Claim();
  void Do();

  std::function<void()> work_;
  mutable Mutex mutex_;
  Condition done_changed_;
  enum class State { kWaiting, kRunning, kDone } state_ = State::kWaiting;
  std::exception_ptr error_;
};

}  // namespace emldatefix
