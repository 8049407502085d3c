// Files a run is done with, let go of on its threads while it goes on: the close of a message on a
// share waits for the server, and the last close of a replaced original may wait for the disk to
// free its blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host/host.h"
#include "run/run_threads.h"
#include "host/sync.h"

namespace emldatefix {

class LetGo {
 public:
  // At most `at_once` files wait to be let go of at a time; beyond that, or with no thread to take
  // them, a file is let go of at once.
  LetGo(RunThreads& threads, std::size_t at_once);
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;
  // Waits until every file given is let go of.
  ~LetGo();

  // Lets go of `file` (the file `id`) soon.
  template <class File>
  void Give(std::unique_ptr<File> file, const FileId& id) {
    if (file != nullptr) Give(std::shared_ptr<void>(std::move(file)), id);
  }
  // Waits until no file `id` is held any more: Windows replaces no file that is open.
  void WaitFor(const FileId& id);

 private:
  void Give(std::shared_ptr<void> file, const FileId& id);

  RunThreads& threads_;
  const std::size_t at_once_;
  Mutex mutex_;
  Condition changed_;
  std::vector<FileId> held_;  // of the files given and not yet let go of
};

}  // namespace emldatefix
