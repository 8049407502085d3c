// The threads of a run, and the work given to them. A run owns one set of threads: started as work
// comes (never more than its limit), each taking the work given in turn, and all of them joined
// before the run returns. None of them ever runs one of the program's signal handlers (see
// StartThread). What they do, and so every host call made off the run's own thread:
//
//   - examining messages ahead of the run (WorkAhead): Folder::Open of what the listing shows as a
//     regular file, MessageFile::Id() and its first read (ReadAtHand(): a read that does not wait
//     for the disk, or a request to the disk), and MessageFile's close for the files the run is
//     done with (WorkAhead::Dispose); on the way into the next folder of a walk,
//     Folder::OpenSubfolder, OpenParent, Id() and List();
//   - flushing a repaired message's new file (Replacement): NewFile::Flush();
//   - letting go of files (LetGo): the close of a message examined or opened ahead and not
//     needed, and of a replaced original that was held (the system may free its blocks then).
//
// Everything else, and every decision, write, replacement, count and report, stays on the run's
// thread, in the order of the messages.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/sync.h"

namespace emldatefix {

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
  // Does the work here if nobody has started it, or waits for it, calling `wait_tick` at least ten
  // times a second meanwhile (it may raise, to give up waiting); raises the work's error.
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
