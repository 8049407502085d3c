#include "run/work_ahead.h"

#include <algorithm>
#include <chrono>

#include "text/message.h"
#include "text/text_lines.h"

namespace emldatefix {

namespace {

bool ExaminedAhead(const FolderEntry& entry) {
  // What the listing shows as no regular file is looked at by the run itself, at its turn.
  return entry.type == FolderEntry::Type::kFile && IsMessageName(entry.name);
}

}  // namespace

WorkAhead::WorkAhead(RunThreads& threads, LetGo& let_go, std::size_t window, std::size_t loops,
                     bool always)
    : threads_(threads),
      let_go_(let_go),
      window_(window),
      max_loops_(std::max<std::size_t>(1, std::min(loops, window))),
      always_(always),
      active_(always && window > 0) {}

WorkAhead::~WorkAhead() {
  Stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return busy_ == 0; });
}

void WorkAhead::Stop() {
  std::vector<Disposed> disposed;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    folder_ = nullptr;
    turn_.notify_one();
    for (auto& [index, slot] : slots_) Drop(slot);
    slots_.clear();
    DropNext();
    // With no thread at work to let go of them, the files disposed of go here.
    if (busy_ == 0) {
      open_ -= disposed_.size();
      disposed = std::move(disposed_);
      disposed_.clear();
    }
  }
}

void WorkAhead::Enter(Folder& folder, const std::vector<FolderEntry>& entries,
                      std::vector<std::string> next) {
  if (window_ == 0) return;
  std::unique_lock lock(mutex_);
  WaitForCurrent(lock);
  std::optional<FileId> id;
  if (next_state_ == NextState::kListed) {
    lock.unlock();
    try {
      id = folder.Id();
    } catch (const Error&) {
    }
    lock.lock();
  }
  folder_ = &folder;
  entries_ = &entries;
  next_ = std::move(next);
  at_ = claimed_ = 0;
  // The work done ahead in this folder is taken over where it is this very folder, message by
  // message name.
  if (next_state_ == NextState::kListed && id && next_folder_->id == *id) {
    for (auto& [name, slot] : next_folder_->slots) {
      const auto found = std::lower_bound(
          entries.begin(), entries.end(), FolderEntry{name},
          [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
      if (found == entries.end() || found->name != name || !ExaminedAhead(*found)) {
        Drop(slot);
        continue;
      }
      const auto index = static_cast<std::size_t>(found - entries.begin());
      slots_[index] = slot;
      claimed_ = std::max(claimed_, index + 1);
    }
    next_folder_->slots.clear();
  }
  DropNext();
  const std::size_t loops = SetToWork(true);
  lock.unlock();
  StartLoops(loops);
}

std::unique_ptr<Examined> WorkAhead::Take(std::size_t index,
                                          const std::function<void()>& wait_tick) {
  if (window_ == 0) return nullptr;
  std::unique_lock lock(mutex_);
  at_ = index;
  // Whether a thread is yet to come to the message, or is at it.
  const auto ahead = [&] {
    if (index >= claimed_) return active_.load() && !stopping_ && folder_ != nullptr;
    const auto found = slots_.find(index);
    return found != slots_.end() && found->second->working;
  };
  while (ahead()) {
    // The run caught up with the threads: more of them, while it waits.
    if (const std::size_t loops = SetToWork(true); loops > 0) {
      lock.unlock();
      StartLoops(loops);
      lock.lock();
      continue;
    }
    run_waits_ = true;
    const std::cv_status waited = turn_.wait_for(lock, std::chrono::milliseconds(100));
    run_waits_ = false;
    if (waited == std::cv_status::timeout && wait_tick) {
      lock.unlock();
      wait_tick();  // may end the run: the slot stays, to be dropped
      lock.lock();
    }
  }
  std::unique_ptr<Examined> taken;
  if (const auto found = slots_.find(index); found != slots_.end()) {
    if (found->second->examined) {
      taken = std::move(found->second->examined);
      --open_;
    }
    slots_.erase(found);
  }
  const std::size_t loops = SetToWork(false);
  lock.unlock();
  StartLoops(loops);
  return taken;
}

void WorkAhead::Read(bool waited) {
  if (window_ == 0 || always_) return;
  waits_in_a_row_ = waited ? waits_in_a_row_ + 1 : 0;
  // Now and then a read of a file in memory has to wait as well (a page that starts the system's
  // own read ahead): only two in a row say that the disk is behind.
  if (waits_in_a_row_ < 2) return;
  std::unique_lock lock(mutex_);
  if (active_) return;
  active_ = true;
  in_memory_ = 0;
  // From the next message on: this one is being read.
  claimed_ = std::max(claimed_, at_ + 1);
  const std::size_t loops = SetToWork(true);
  lock.unlock();
  StartLoops(loops);
}

void WorkAhead::Release(const FileId& id) {
  if (window_ == 0) return;
  std::vector<std::unique_ptr<Examined>> released;
  std::vector<Disposed> disposed;
  {
    std::unique_lock lock(mutex_);
    const auto holds = [&](const Slot& slot) {
      return slot.working ? !slot.id || *slot.id == id : slot.examined && slot.examined->id == id;
    };
    const auto settled = [&] {
      const auto working = [&](const auto& entry) {
        return entry.second->working && holds(*entry.second);
      };
      return std::none_of(slots_.begin(), slots_.end(), working) &&
             (!next_folder_ ||
              std::none_of(next_folder_->slots.begin(), next_folder_->slots.end(), working));
    };
    const auto closing = [&] {
      return std::find(closing_.begin(), closing_.end(), id) != closing_.end();
    };
    changed_.wait(lock, [&] { return settled() && !closing(); });
    const auto of_it = std::stable_partition(disposed_.begin(), disposed_.end(),
                                             [&](const Disposed& d) { return d.id != id; });
    open_ -= static_cast<std::size_t>(disposed_.end() - of_it);
    disposed.assign(std::make_move_iterator(of_it), std::make_move_iterator(disposed_.end()));
    disposed_.erase(of_it, disposed_.end());
    const auto release = [&](auto& slots) {
      for (auto& [key, slot] : slots) {
        if (holds(*slot)) {
          released.push_back(std::move(slot->examined));
          --open_;
        }
      }
    };
    release(slots_);
    if (next_folder_) release(next_folder_->slots);
  }
  // Let go of here: the replacement waits for it.
}

bool WorkAhead::Dispose(std::unique_ptr<MessageFile>& file, const FileId& id) {
  if (window_ == 0) return false;
  std::unique_lock lock(mutex_);
  if (stopping_ || open_ >= window_) return false;
  disposed_.push_back({std::move(file), id});
  ++open_;
  const std::size_t loops = SetToWork(false);
  lock.unlock();
  StartLoops(loops);
  return true;
}

void WorkAhead::Leave() {
  if (window_ == 0) return;
  std::unique_lock lock(mutex_);
  folder_ = nullptr;
  entries_ = nullptr;
  for (auto& [index, slot] : slots_) Drop(slot);
  slots_.clear();
  WaitForCurrent(lock);
}

std::function<void()> WorkAhead::Claim() {
  if (!active_ || stopping_ || folder_ == nullptr) return {};
  while (open_ < window_) {
    if (claimed_ < entries_->size()) {
      if (claimed_ > at_ + window_) return {};
      const FolderEntry& entry = (*entries_)[claimed_];
      const std::size_t index = claimed_++;
      if (!ExaminedAhead(entry)) continue;
      auto slot = std::make_shared<Slot>();
      slot->index = index;
      slots_[index] = slot;
      ++open_;
      ++busy_current_;
      return [this, slot, folder = folder_, entry] { Examine(slot, *folder, entry, true); };
    }
    // The folder's last messages are given out: on to the folder after it.
    if (next_.empty()) return {};
    if (next_state_ == NextState::kNone) {
      next_state_ = NextState::kListing;
      ++busy_current_;
      return [this, from = folder_, next = next_] { ListNext(*from, next); };
    }
    if (next_state_ != NextState::kListed) return {};
    NextFolder& next = *next_folder_;
    if (next.claimed == next.messages.size()) return {};
    const FolderEntry& entry = next.messages[next.claimed++];
    auto slot = std::make_shared<Slot>();
    next.slots[entry.name] = slot;
    ++open_;
    return [this, slot, folder = next.folder, entry] { Examine(slot, *folder, entry, false); };
  }
  return {};
}

std::size_t WorkAhead::SetToWork(bool behind) {
  const std::size_t loops = LoopsWanted(behind);
  busy_ += loops;
  return loops;
}

std::size_t WorkAhead::LoopsWanted(bool behind) const {
  const std::size_t refill = std::max<std::size_t>(1, window_ / 4);
  if (busy_ == 0 && disposed_.size() >= refill) return 1;
  const std::size_t most = LoopsAtMost();
  if (!active_ || stopping_ || folder_ == nullptr || busy_ >= most) return 0;
  const std::size_t free = open_ < window_ ? window_ - open_ : 0;
  // What is left to claim, as far as the window reaches (the folder after this one counted whole).
  const std::size_t left = claimed_ < entries_->size() ? entries_->size() - claimed_
                           : next_.empty() || next_state_ == NextState::kFailed ? 0
                                                                                 : window_;
  const std::size_t work = std::min(free, left);
  if (behind) return std::min(most - busy_, work);
  return busy_ == 0 && work > 0 && work >= std::min(left, refill) ? 1 : 0;
}

std::size_t WorkAhead::LoopsAtMost() const {
  return asking_ ? std::min(max_loops_, kAskingLoops) : max_loops_;
}

void WorkAhead::StartLoops(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) threads_.Give([this] { Loop(); });
}

void WorkAhead::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!disposed_.empty()) {
      Disposed disposed = std::move(disposed_.back());
      disposed_.pop_back();
      closing_.push_back(disposed.id);
      lock.unlock();
      disposed.file.reset();
      lock.lock();
      closing_.erase(std::find(closing_.begin(), closing_.end(), disposed.id));
      --open_;
      changed_.notify_all();
      continue;
    }
    // More threads than wanted now: this one ends.
    if (busy_ > LoopsAtMost()) break;
    std::function<void()> work = Claim();
    if (!work) break;
    TellTurn(at_);  // the run may wait for a thread to come to its message
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
  // Counted done last, under the lock: once the run sees no thread at work, it may go, and this
  // object with it.
  --busy_;
  changed_.notify_all();
}

void WorkAhead::Examine(const std::shared_ptr<Slot>& slot, Folder& folder, const FolderEntry& entry,
                        bool in_current) {
  auto examined = std::make_unique<Examined>();
  bool done = false;
  bool wanted = true;
  {
    // Given out, then no longer wanted (the run stopped, or left the folder) before a thread
    // came to it: nothing is opened.
    const std::lock_guard lock(mutex_);
    wanted = !slot->dropped;
  }
  if (wanted) {
    try {
      examined->file = folder.Open(entry);
      examined->id = examined->file->Id();
      {
        const std::lock_guard lock(mutex_);
        slot->id = examined->id;
      }
      changed_.notify_all();
      examined->block.reset(new char[kExaminedAheadBytes]);
      const std::optional<std::size_t> read =
          examined->file->ReadAtHand(examined->block.get(), kExaminedAheadBytes);
      if (read) {
        examined->size = *read;
      } else {
        examined->block.reset();
      }
      done = true;
    } catch (const Error&) {
      // Found again at the message's turn, where it is told, if it still holds then.
    }
  }
  bool kept = false;
  {
    const std::lock_guard lock(mutex_);
    slot->working = false;
    TellTurn(slot->index);
    kept = done && !slot->dropped;
    if (kept) {
      // What is read ahead is in memory already: the disk has caught up, or was never behind.
      in_memory_ = examined->file->WaitedForDisk() ? 0 : in_memory_ + 1;
      // A read that had to wait, and one asked for instead: how many threads examine at a time.
      if (examined->block == nullptr) {
        asking_ = true;
      } else if (examined->file->WaitedForDisk()) {
        asking_ = false;
      }
      if (!always_ && in_memory_ >= 2 * window_) {
        active_ = false;
        TellTurn(at_);
      }
      slot->examined = std::move(examined);
    } else {
      --open_;
    }
    changed_.notify_all();
  }
  if (!kept && examined->file != nullptr) let_go_.Give(std::move(examined->file), examined->id);
  if (in_current) {
    // Counted done last: once the run sees no work under way in its folder, the folder may go.
    const std::lock_guard lock(mutex_);
    --busy_current_;
    changed_.notify_all();
  }
}

void WorkAhead::ListNext(Folder& from, const std::vector<std::string>& next) {
  std::optional<NextFolder> listed;
  try {
    std::unique_ptr<Folder> reached;
    Folder* at = &from;
    for (const std::string& step : next) {
      reached = step == ".." ? at->OpenParent() : at->OpenSubfolder(step);
      if (reached == nullptr) break;
      at = reached.get();
    }
    if (reached != nullptr) {
      NextFolder folder;
      folder.id = reached->Id();
      folder.messages = reached->List();
      std::erase_if(folder.messages,
                    [](const FolderEntry& entry) { return !ExaminedAhead(entry); });
      std::sort(folder.messages.begin(), folder.messages.end(), ByName);
      folder.folder = std::move(reached);
      listed = std::move(folder);
    }
  } catch (const Error&) {
    // Gone, or not to be listed: the walk says so when it gets there.
  }
  {
    const std::lock_guard lock(mutex_);
    if (listed && !stopping_) {
      next_folder_ = std::move(listed);
      next_state_ = NextState::kListed;
    } else {
      next_state_ = NextState::kFailed;
    }
    --busy_current_;
    changed_.notify_all();
  }
}

void WorkAhead::Drop(const std::shared_ptr<Slot>& slot) {
  if (slot->working) {
    slot->dropped = true;
    return;
  }
  if (slot->examined == nullptr) return;
  const FileId id = slot->examined->id;
  let_go_.Give(std::move(slot->examined->file), id);
  slot->examined.reset();
  --open_;
}

void WorkAhead::DropNext() {
  if (next_folder_) {
    for (auto& [name, slot] : next_folder_->slots) Drop(slot);
  }
  next_folder_.reset();
  next_state_ = NextState::kNone;
}

void WorkAhead::TellTurn(std::size_t index) {
  if (!run_waits_ || index != at_) return;
  // Only once the run has something new to look at: its slot is done, or no thread comes to it.
  const auto found = slots_.find(index);
  if (found != slots_.end() && found->second->working && active_ && !stopping_) return;
  if (found == slots_.end() && index >= claimed_ && active_ && !stopping_) return;
  turn_.notify_one();
}

void WorkAhead::WaitForCurrent(std::unique_lock<Mutex>& lock) {
  changed_.wait(lock, [this] { return busy_current_ == 0; });
}

}  // namespace emldatefix
