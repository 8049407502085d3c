// The files a run is done with, closed on its threads while it goes on: the close of a message on
// a share waits for the server, and the last close of a replaced original may wait for the disk to
// free its blocks. The one owner of every file that waits for its close.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "host/host.h"
#include "host/sync.h"
#include "run/run_threads.h"

namespace emldatefix {

class Closer {
 public:
  // Whom a file given waits for: a loop of the closer's own, set going for it; or the threads
  // working ahead, which close one between two messages (a loop of its own only once several
  // wait), so that no thread is woken for each file; or, on the run's way out, as many loops as
  // there may be (kWayOutLoops), whatever waits already: nothing new is opened then, and the way
  // out waits only for the slowest close.
  enum class By { kOwnLoop, kThreadsAhead, kWayOut };
  static constexpr std::size_t kWayOutLoops = 32;

  // At most `at_once` files wait for their close at a time, beside those that hold a room of the
  // work ahead's window (given with what to call once closed: the window bounds them); at most
  // `loops` threads of `threads` close them at once.
  Closer(RunThreads& threads, std::size_t at_once, std::size_t loops);
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  // Waits until every file given is closed.
  ~Closer();

  // Closes `file` (the file `id`) on a thread, later, and calls `closed` once it is closed. Where
  // `at_once` files wait already, and it holds no room (`closed` is empty), it is closed here and
  // now, except on the way out. A file is anything that lets go of what it holds when it goes: a
  // message, a held original, a discarded copy.
  template <class File>
  void CloseLater(std::unique_ptr<File> file, const FileId& id, By by,
                  std::function<void()> closed = {}) {
    if (file != nullptr) Queue({std::shared_ptr<void>(std::move(file)), id, std::move(closed)}, by);
  }
  // Sets loops of its own going for every file that waits: the threads working ahead it waited for
  // come by no more.
  void Hurry();
  // Closes one of the files that wait, here: false where none waits.
  bool CloseOne();
  // Closes here every file `id` that waits, and waits for those of it being closed: Windows
  // replaces no file that is open.
  void CloseNow(const FileId& id);

 private:
  struct Waiting {
    std::shared_ptr<void> file;
    FileId id;
    std::function<void()> closed;
  };

  void Queue(Waiting waiting, By by);
  static void Close(Waiting& waiting);

  const std::size_t at_once_;
  const std::size_t loops_;
  Mutex mutex_;
  Condition changed_;
  std::vector<Waiting> waiting_;
  std::atomic<std::size_t> count_ = 0;  // of waiting_, read without the lock
  std::vector<FileId> closing_;  // being closed by a thread
  std::size_t own_ = 0;          // of those waiting or being closed, the ones that hold no room
  // Last: its loops are done before the rest goes.
  Crew crew_;
};

}  // namespace emldatefix
