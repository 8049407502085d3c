#include "run/closer.h"

#include <algorithm>

namespace emldatefix {

namespace {

// How many files waiting for the threads working ahead set a loop of the closer's own going.
constexpr std::size_t kSeveral = 4;

}  // namespace

Closer::Closer(RunThreads& threads, std::size_t at_once, std::size_t loops)
    : at_once_(at_once), loops_(std::max<std::size_t>(1, loops)), crew_(threads, [this] {
        return CloseOne();
      }) {
  crew_.Limit(loops_);
}

Closer::~Closer() {
  // What waits for the threads working ahead, who are gone by now, is closed by loops of its own.
  Hurry();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && closing_.empty(); });
}

void Closer::Hurry() {
  std::size_t loops = 0;
  {
    const std::lock_guard lock(mutex_);
    loops = std::min(loops_, waiting_.size());
  }
  if (loops > 0) crew_.Want(loops);
}

void Closer::Queue(Waiting waiting, By by) {
  std::size_t loops = 0;
  {
    const std::lock_guard lock(mutex_);
    const bool room = waiting.closed != nullptr;
    if (room || own_ < at_once_ || by == By::kWayOut) {
      if (!room) ++own_;
      waiting_.push_back(std::move(waiting));
      count_ = waiting_.size();
      const std::size_t many = waiting_.size() + closing_.size();
      loops = by == By::kThreadsAhead ? many / kSeveral : many;
    }
  }
  // No room: closed here and now.
  if (waiting.file != nullptr) {
    Close(waiting);
    return;
  }
  if (by == By::kWayOut) {
    crew_.Limit(kWayOutLoops);
    crew_.Want(std::min(loops, kWayOutLoops));
  } else if (loops > 0) {
    crew_.Want(std::min(loops, loops_));
  }
}

bool Closer::CloseOne() {
  // Asked between every two messages of the work ahead: mostly there is nothing to close.
  if (count_ == 0) return false;
  Waiting waiting;
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    waiting = std::move(waiting_.back());
    waiting_.pop_back();
    count_ = waiting_.size();
    closing_.push_back(waiting.id);
  }
  const FileId id = waiting.id;
  const bool own = waiting.closed == nullptr;
  Close(waiting);
  const std::lock_guard lock(mutex_);
  closing_.erase(std::find(closing_.begin(), closing_.end(), id));
  if (own) --own_;
  // Under the lock: once nothing waits and nothing is being closed, the closer may go.
  changed_.notify_all();
  return true;
}

void Closer::CloseNow(const FileId& id) {
  std::vector<Waiting> now;
  {
    std::unique_lock lock(mutex_);
    const auto of_it = std::stable_partition(waiting_.begin(), waiting_.end(),
                                             [&](const Waiting& w) { return w.id != id; });
    now.assign(std::make_move_iterator(of_it), std::make_move_iterator(waiting_.end()));
    waiting_.erase(of_it, waiting_.end());
    count_ = waiting_.size();
    for (const Waiting& waiting : now) {
      if (waiting.closed == nullptr) --own_;
    }
    changed_.wait(lock, [&] {
      return std::find(closing_.begin(), closing_.end(), id) == closing_.end();
    });
  }
  for (Waiting& waiting : now) Close(waiting);
}

void Closer::Close(Waiting& waiting) {
  waiting.file.reset();
  if (waiting.closed) waiting.closed();
}

}  // namespace emldatefix
