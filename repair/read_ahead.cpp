#include "read_ahead.h"

#include <algorithm>
#include <memory>

#include "message.h"

namespace emldatefix {

namespace {

// How many messages a thread asks for at a time: fewer turns of the lock.
constexpr std::size_t kBatch = 8;

}  // namespace

ReadAhead::ReadAhead(std::size_t window, std::size_t threads)
    : window_(window), thread_count_(threads) {}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Enter(Folder& folder, const std::vector<FolderEntry>& entries,
                      std::vector<std::string> next) {
  if (window_ == 0) return;
  Leave();
  {
    const std::lock_guard lock(mutex_);
    folder_ = &folder;
    entries_ = &entries;
    next_ = std::move(next);
    next_asked_ = next_.empty();
    at_ = claimed_ = 0;
    in_memory_ = 0;
  }
  changed_.notify_all();
}

void ReadAhead::At(std::size_t index) {
  if (window_ == 0) return;
  at_.store(index, std::memory_order_relaxed);
  // Only while hints are given, a thread waits and a batch has room in the window: most messages
  // wake nobody.
  if (!active_.load(std::memory_order_relaxed) || waiting_.load(std::memory_order_relaxed) == 0 ||
      index + window_ < claimed_.load(std::memory_order_relaxed) + kBatch) {
    return;
  }
  { const std::lock_guard lock(mutex_); }
  changed_.notify_one();
}

void ReadAhead::Read(bool waited) {
  waits_in_a_row_ = waited ? waits_in_a_row_ + 1 : 0;
  // Now and then a read of a file in memory has to wait as well (a page that starts the system's
  // own read ahead): only two in a row say that the disk is behind.
  if (window_ == 0 || waits_in_a_row_ < 2 || active_.load(std::memory_order_relaxed)) return;
  // The threads are made when the disk first makes the run wait: a run over messages in memory
  // never pays for them.
  if (threads_.empty()) {
    try {
      for (std::size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to spare: fewer hints, or none.
    }
  }
  {
    const std::lock_guard lock(mutex_);
    active_ = true;
    in_memory_ = 0;
    // From the next message on: this one is being read.
    claimed_ = std::max(claimed_.load(std::memory_order_relaxed), at_ + 1);
  }
  changed_.notify_all();
}

void ReadAhead::Leave() {
  if (window_ == 0) return;
  std::unique_lock lock(mutex_);
  folder_ = nullptr;
  changed_.wait(lock, [this] { return busy_ == 0; });
}

bool ReadAhead::HasWork() const {
  if (folder_ == nullptr || !supported_ || !active_.load(std::memory_order_relaxed)) return false;
  const std::size_t claimed = claimed_.load(std::memory_order_relaxed);
  if (claimed >= entries_->size()) return !next_asked_;
  return claimed < at_.load(std::memory_order_relaxed) + window_;
}

void ReadAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    changed_.wait(lock, [this] { return stopping_ || HasWork(); });
    --waiting_;
    if (stopping_) return;
    Folder& folder = *folder_;
    ++busy_;
    const std::size_t first = claimed_.load(std::memory_order_relaxed);
    const std::vector<FolderEntry>& entries = *entries_;
    if (first < entries.size()) {
      const std::size_t end =
          std::min({entries.size(), at_.load(std::memory_order_relaxed) + window_, first + kBatch});
      claimed_.store(end, std::memory_order_relaxed);
      if (end < entries.size() || !next_asked_) changed_.notify_one();  // more for another
      lock.unlock();
      bool done = true;
      std::size_t asked = 0;
      std::size_t in_memory = 0;
      for (std::size_t i = first; i < end; ++i) {
        if (!IsMessageName(entries[i].name)) continue;
        switch (folder.ReadAhead(entries[i])) {
          case Folder::ReadAheadResult::kNotDone:
            done = false;
            break;
          case Folder::ReadAheadResult::kInMemory:
            ++in_memory;
            break;
          case Folder::ReadAheadResult::kAsked:
            ++asked;
            break;
        }
      }
      lock.lock();
      supported_ = supported_ && done;
      in_memory_ = asked > 0 ? 0 : in_memory_ + in_memory;
      // What is asked for is in memory already: the disk has caught up, or was never behind.
      if (in_memory_ >= 2 * window_) active_ = false;
    } else {
      // The folder's last messages are asked for: now the folder after it.
      next_asked_ = true;
      const std::vector<std::string> next = next_;
      lock.unlock();
      WarmNext(folder, next);
      lock.lock();
    }
    if (--busy_ == 0) changed_.notify_all();
  }
}

void ReadAhead::WarmNext(Folder& from, const std::vector<std::string>& next) {
  try {
    std::unique_ptr<Folder> reached;
    Folder* at = &from;
    for (const std::string& step : next) {
      reached = step == ".." ? at->OpenParent() : at->OpenSubfolder(step);
      if (reached == nullptr) return;
      at = reached.get();
    }
    std::vector<FolderEntry> entries = at->List();
    std::erase_if(entries, [](const FolderEntry& entry) { return !IsMessageName(entry.name); });
    const std::size_t first = std::min(window_, entries.size());
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first),
                      entries.end(), ByName);
    for (std::size_t i = 0; i < first; ++i) at->ReadAhead(entries[i]);
  } catch (const Error&) {
    // Gone, or not to be listed: the walk says so when it gets there.
  }
}

}  // namespace emldatefix
