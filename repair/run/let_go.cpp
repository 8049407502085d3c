#include "run/let_go.h"

#include <algorithm>

namespace emldatefix {

LetGo::LetGo(RunThreads& threads, std::size_t at_once) : threads_(threads), at_once_(at_once) {}

LetGo::~LetGo() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return held_.empty(); });
}

void LetGo::Give(std::shared_ptr<void> file, const FileId& id) {
  {
    const std::lock_guard lock(mutex_);
    if (held_.size() >= at_once_) return;  // `file` goes here
    held_.push_back(id);
  }
  auto let_go = [this, file = std::move(file), id]() mutable {
    file.reset();
    const std::lock_guard lock(mutex_);
    held_.erase(std::find(held_.begin(), held_.end(), id));
    // Under the lock: once the run sees nothing held, it may go, and this object with it.
    changed_.notify_all();
  };
  threads_.Give(std::move(let_go));
}

void LetGo::WaitFor(const FileId& id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return std::find(held_.begin(), held_.end(), id) == held_.end(); });
}

}  // namespace emldatefix
