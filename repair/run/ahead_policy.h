// Whether a run works ahead, and with how many threads at a time: decided on the run's own thread,
// from how the first reads of messages went, the run's own and those made ahead. It waits for
// nothing and knows no clock: what it is told is all it knows.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/host.h"

namespace emldatefix {

// How a message's first read went: from memory at once, or not (from the disk, or from a host that
// cannot tell the two: Windows, a file system in user space), and then how long the plain read
// that was made instead took. Where the host cannot tell, the open counts with the read: what
// waits for a share may be the open alone (under Wine, the server fetches the file at its open,
// and the first read then finds it here).
struct FirstRead {
  using Clock = std::chrono::steady_clock;

  InMemory in_memory = InMemory::kYes;
  std::chrono::microseconds took{0};

  // The first read of `file`, opened at `opened`, up to `size` bytes into `data` (`read` of
  // them): from memory where it can be, otherwise a plain read, timed.
  static FirstRead Of(MessageFile& file, Clock::time_point opened, char* data, std::size_t size,
                      std::size_t& read);
  // A plain read of `file`, timed, for a host that cannot tell: from `opened` on.
  static std::chrono::microseconds Timed(MessageFile& file, Clock::time_point opened, char* data,
                                         std::size_t size, std::size_t& read);
};

// Where a host cannot tell whether a read waited, an open and read that took at least this long
// together waited: for a share's answers (two requests at the least), a disk's seek. A warm local
// file is opened and read in a few tens of microseconds, under Wine in about 200 (its server opens
// it), and now and then in up to a few milliseconds, but not twice in a row.
inline constexpr std::chrono::microseconds kWaitedAtLeast{1000};

// A read that the host could not make from memory at once, but that took no longer than this all
// the same, found its bytes in memory: now and then a page in memory is not ready at once (one
// that starts the system's own read ahead). One from the disk takes tens of microseconds at the
// least, one from memory one or two.
inline constexpr std::chrono::microseconds kFromMemoryAtMost{25};

// How many threads examine at a time while they ask the disk for what they would read instead of
// waiting for it: they wait only for the processor then, and more of them only take turns at the
// window's lock. (A share, a disk that makes them wait, a host that cannot tell: as many as the
// run gives.)
inline constexpr std::size_t kAskingThreads = 8;

class AheadPolicy {
 public:
  // `window`: messages examined ahead at most; `threads`: threads at most. `always`: works ahead
  // from the first message on, whatever the reads tell.
  AheadPolicy(std::size_t window, std::size_t threads, bool always);

  // The run read a message itself, nothing of it having been examined ahead.
  void ReadAtTurn(const FirstRead& read);
  // The run takes a message examined ahead, whose first read went so.
  void ReadAhead(const FirstRead& read);

  // Whether messages are to be examined ahead now.
  bool Active() const { return active_; }
  // How many threads are to examine at a time.
  std::size_t Threads() const;
  // Whether the run's files are closed on its threads: while the reads wait for a share or a
  // disk that cannot tell (a close may wait as well there). While the threads ask a local disk
  // for what they would read, a close waits for nothing, and the run makes it itself.
  bool ClosesOnThreads() const { return active_ && !asking_; }

  // Whether that read had to wait for the disk or the share.
  static bool Waited(const FirstRead& read);

 private:
  const std::size_t window_;
  const std::size_t threads_;
  const bool always_;
  bool active_;
  int waits_in_a_row_ = 0;      // of the run's own reads
  std::size_t quick_in_a_row_ = 0;  // of the reads ahead
  bool asking_ = false;  // the last read ahead that did not find its data in memory asked for it
};

}  // namespace emldatefix
