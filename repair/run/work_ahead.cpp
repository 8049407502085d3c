#include "run/work_ahead.h"

#include <algorithm>

#include "text/message.h"
#include "text/text_lines.h"

namespace emldatefix {

namespace {

bool ExaminedAhead(const FolderEntry& entry) {
  // What the listing shows as no regular file is looked at by the run itself, at its turn.
  return entry.type == FolderEntry::Type::kFile && IsMessageName(entry.name);
}

}  // namespace

WorkAhead::WorkAhead(RunThreads& threads, Closer& closer, std::size_t window, bool ids_wanted)
    : closer_(closer),
      window_(window),
      ids_wanted_(ids_wanted),
      crew_(threads, [this] { return Step(); }) {
  crew_.Limit(0);
}

WorkAhead::~WorkAhead() { Stop(); }

void WorkAhead::Pace(bool active, std::size_t threads) {
  if (window_ == 0) return;
  threads = active ? std::min(threads, window_) : 0;
  if (threads == paced_threads_) return;
  paced_threads_ = threads;
  std::size_t loops = 0;
  {
    const std::lock_guard lock(mutex_);
    if (active && !active_) {
      // From the next message on: the one the run is at is being read.
      at_ = run_at_;
      if (current_) current_->claimed = std::max(current_->claimed, at_ + 1);
      worked_in_folder_ = true;
    }
    active_ = active;
    if (!active_) TellTurn(at_);
    loops = LoopsWanted(true);
  }
  crew_.Limit(threads);
  SetLoopsGoing(loops);
  // The run's files that wait for the threads ahead: none come by any more.
  if (!active) closer_.Hurry();
}

void WorkAhead::Enter(const ListedFolder& folder, NextFolder next) {
  if (window_ == 0) return;
  std::size_t loops = 0;
  Dropped dropped;
  {
    const std::lock_guard lock(mutex_);
    if (current_) DropAll(current_->slots, dropped);
    // The folder listed ahead is this very listing where the walk took it (TakeNext): its work
    // is taken over, message by message.
    if (next_folder_ && next_folder_->listed.entries == folder.entries) {
      current_ = std::move(next_folder_);
      next_folder_.reset();
    } else {
      current_ = Ahead{folder, 0, {}};
      DropNext(dropped);
    }
    next_state_ = NextState::kNotAsked;
    ++listings_asked_;
    next_ = std::move(next);
    at_ = run_at_ = 0;
    worked_in_folder_ = active_ || !current_->slots.empty();
    loops = LoopsWanted(true);
  }
  Close(dropped, Closer::By::kThreadsAhead);
  SetLoopsGoing(loops);
}

std::optional<ListedFolder> WorkAhead::TakeNext(const FileId& id) {
  if (window_ == 0) return std::nullopt;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return next_state_ != NextState::kListing; });
  if (!next_folder_ || next_folder_->listed.id != id) return std::nullopt;
  return next_folder_->listed;
}

std::unique_ptr<Examined> WorkAhead::Take(std::size_t index,
                                          const std::function<void()>& wait_tick) {
  run_at_ = index;
  if (window_ == 0 || !worked_in_folder_) return nullptr;
  Dropped dropped;
  std::unique_lock lock(mutex_);
  at_ = index;
  // Anything still held ahead of a message the run has gone past is of no more use.
  if (current_) {
    Slots& slots = current_->slots;
    while (!slots.empty() && slots.begin()->first < index) {
      Drop(*slots.begin()->second, dropped);
      slots.erase(slots.begin());
    }
  }
  // Whether a thread is yet to come to the message, or is at it.
  const auto ahead = [&] {
    if (!current_) return false;
    if (index >= current_->claimed) return active_ && !stopping_;
    const auto found = current_->slots.find(index);
    return found != current_->slots.end() && found->second->working;
  };
  while (ahead()) {
    // The run caught up with the threads: more of them, while it waits.
    if (const std::size_t loops = LoopsWanted(true); loops > crew_.Running()) {
      lock.unlock();
      SetLoopsGoing(loops);
      lock.lock();
      continue;  // the message may be done by now
    }
    run_waits_ = true;
    const std::cv_status waited = turn_.wait_for(lock, kTick);
    run_waits_ = false;
    if (waited == std::cv_status::timeout && wait_tick) {
      lock.unlock();
      wait_tick();  // may end the run: the slot stays, to be dropped
      lock.lock();
    }
  }
  std::unique_ptr<Examined> taken;
  if (current_) {
    if (const auto found = current_->slots.find(index); found != current_->slots.end()) {
      if (found->second->examined) {
        taken = std::move(found->second->examined);
        --open_;
      }
      current_->slots.erase(found);
    }
  }
  const std::size_t loops = LoopsWanted(false);
  lock.unlock();
  Close(dropped, Closer::By::kThreadsAhead);
  SetLoopsGoing(loops);
  return taken;
}

std::function<void()> WorkAhead::Lend() {
  if (window_ == 0) return {};
  const std::lock_guard lock(mutex_);
  if (stopping_ || InWindow() >= window_) return {};
  ++*lent_;
  return [lent = lent_] { --*lent; };
}

void WorkAhead::CloseNow(const FileId& id) {
  if (window_ == 0) return;
  std::vector<std::unique_ptr<Examined>> closed;
  {
    std::unique_lock lock(mutex_);
    const auto holds = [&](const Slot& slot) {
      return slot.working ? !slot.id || *slot.id == id : slot.examined && slot.examined->id == id;
    };
    const auto working = [&](const Ahead& ahead) {
      return std::any_of(ahead.slots.begin(), ahead.slots.end(), [&](const auto& entry) {
        return entry.second->working && holds(*entry.second);
      });
    };
    changed_.wait(lock, [&] {
      return !(current_ && working(*current_)) && !(next_folder_ && working(*next_folder_));
    });
    for (Ahead* ahead : {current_ ? &*current_ : nullptr, next_folder_ ? &*next_folder_ : nullptr}) {
      if (ahead == nullptr) continue;
      for (auto& [index, slot] : ahead->slots) {
        if (!holds(*slot)) continue;
        closed.push_back(std::move(slot->examined));
        --open_;
      }
    }
  }
  // Closed here, as the lock is let go: the replacement waits for them.
}

void WorkAhead::Leave() {
  if (window_ == 0) return;
  Dropped dropped;
  {
    const std::lock_guard lock(mutex_);
    if (current_) DropAll(current_->slots, dropped);
    current_.reset();
  }
  Close(dropped, Closer::By::kThreadsAhead);
}

void WorkAhead::Stop() {
  if (window_ == 0) return;
  Dropped dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    turn_.notify_one();
    if (current_) DropAll(current_->slots, dropped);
    current_.reset();
    DropNext(dropped);
    changed_.notify_all();
  }
  // Closed by as many loops of the closer as there may be: the run is on its way out.
  Close(dropped, Closer::By::kWayOut);
}

bool WorkAhead::Step() {
  // Between two messages, a file the run is done with is closed first.
  if (closer_.CloseOne()) return true;
  std::function<void()> work;
  {
    const std::lock_guard lock(mutex_);
    work = Claim();
    if (!work) return false;
    TellTurn(at_);  // the run may wait for a thread to come to its message
  }
  work();
  return true;
}

std::function<void()> WorkAhead::Claim() {
  if (!active_ || stopping_ || !current_) return {};
  if (auto work = ClaimIn(*current_, true)) return work;
  // The folder's last messages are given out: on to the folder after it.
  if (next_.way.empty() || current_->claimed < current_->listed.entries->size()) return {};
  if (next_folder_) return ClaimIn(*next_folder_, false);
  if (next_state_ != NextState::kNotAsked) return {};
  next_state_ = NextState::kListing;
  return [this, from = current_->listed.folder, next = next_, asked = ++listings_asked_] {
    ListNext(*from, next, asked);
  };
}

std::function<void()> WorkAhead::ClaimIn(Ahead& ahead, bool current) {
  const std::vector<FolderEntry>& entries = *ahead.listed.entries;
  while (InWindow() < window_ && ahead.claimed < entries.size()) {
    // Never further than the window ahead of the run.
    if (current && ahead.claimed > at_ + window_) return {};
    const std::size_t index = ahead.claimed++;
    if (!ExaminedAhead(entries[index])) continue;
    auto slot = std::make_shared<Slot>();
    slot->index = index;
    ahead.slots[index] = slot;
    ++open_;
    return [this, slot, folder = ahead.listed.folder, entries = ahead.listed.entries, index] {
      Examine(slot, *folder, (*entries)[index]);
    };
  }
  return {};
}

std::size_t WorkAhead::LoopsWanted(bool behind) const {
  if (!active_ || stopping_ || !current_) return 0;
  const std::size_t free = window_ > InWindow() ? window_ - InWindow() : 0;
  // What is left to claim, as far as the window reaches (the folder after this one counted whole).
  const std::size_t entries = current_->listed.entries->size();
  const std::size_t left = current_->claimed < entries ? entries - current_->claimed
                           : next_.way.empty() || next_state_ == NextState::kGone ? 0
                                                                                     : window_;
  std::size_t work = std::min(free, left);
  // The run's files waiting for their close hold rooms: a loop closes them first, and goes on.
  if (*lent_ > 0 && left > 0) work = std::max<std::size_t>(work, 1);
  if (behind) return work;
  const std::size_t refill = std::max<std::size_t>(1, window_ / 4);
  return work > 0 && work >= std::min(left, refill) ? 1 : 0;
}

void WorkAhead::SetLoopsGoing(std::size_t loops) {
  if (loops > 0) crew_.Want(loops);
}

void WorkAhead::Examine(const std::shared_ptr<Slot>& slot, Folder& folder,
                        const FolderEntry& entry) {
  auto examined = std::make_unique<Examined>();
  bool done = false;
  {
    try {
      const auto opened = FirstRead::Clock::now();
      examined->file = folder.Open(entry);
      examined->id = examined->file->Id();
      // Where a replacement waits for what is open of its original (CloseNow), it need not
      // wait for this one once it knows which file it is.
      if (ids_wanted_) {
        {
          const std::lock_guard lock(mutex_);
          slot->id = examined->id;
        }
        changed_.notify_all();
      }
      // From memory, as much as the header needs: the run reads the rest from memory too. (A
      // refused read of more would start the system's own read ahead of more.)
      examined->block.reset(new char[LineReader::kFirstBlockSize]);
      MessageFile& file = *examined->file;
      examined->read.in_memory =
          file.ReadIfInMemory(examined->block.get(), LineReader::kFirstBlockSize, examined->size);
      if (examined->read.in_memory == InMemory::kNo) {
        // Asked of the disk instead of waited for: the run reads it from memory at its turn,
        // mostly.
        file.Advise(MessageFile::Advice::kSoon, 0, kExaminedAheadBytes);
        examined->block.reset();
      } else if (examined->read.in_memory == InMemory::kCannotTell) {
        // Each read may be a request to a share: the whole of most messages at once.
        examined->block.reset(new char[kExaminedAheadBytes]);
        examined->read.took = FirstRead::Timed(file, opened, examined->block.get(),
                                               kExaminedAheadBytes, examined->size);
      }
      done = true;
    } catch (const Error&) {
      // Found again at the message's turn, where it is told, if it still holds then.
    }
  }
  std::unique_ptr<MessageFile> unwanted;
  {
    const std::lock_guard lock(mutex_);
    slot->working = false;
    if (done && !slot->dropped) {
      slot->examined = std::move(examined);
    } else {
      unwanted = std::move(examined->file);
      --open_;
    }
    if (current_) {
      const auto found = current_->slots.find(slot->index);
      if (found != current_->slots.end() && found->second == slot) TellTurn(slot->index);
    }
    changed_.notify_all();
  }
  if (unwanted != nullptr) {
    const FileId id = unwanted->Id();
    closer_.CloseLater(std::move(unwanted), id, Closer::By::kThreadsAhead);
  }
}

void WorkAhead::ListNext(Folder& from, const NextFolder& next, std::uint64_t asked) {
  std::optional<ListedFolder> listed;
  try {
    std::shared_ptr<Folder> reached;
    Folder* at = &from;
    for (const std::string& step : next.way) {
      reached = step == ".." ? at->OpenParent() : at->OpenSubfolder(step);
      if (reached == nullptr) break;
      at = reached.get();
    }
    // Only the folder the walk will take: the one its folder's listing showed.
    if (reached != nullptr && next.id && reached->Id() == *next.id) {
      std::vector<FolderEntry> entries = reached->List();
      listed = ListedFolder{std::move(reached), *next.id, Sorted(std::move(entries))};
    }
  } catch (const Error&) {
    // Gone, or not to be listed: the walk says so when it gets there.
  }
  std::size_t loops = 0;
  {
    const std::lock_guard lock(mutex_);
    // A listing asked for an earlier folder's next one is of no more use.
    if (next_state_ == NextState::kListing && asked == listings_asked_) {
      if (listed && !stopping_) {
        next_folder_ = Ahead{std::move(*listed), 0, {}};
        next_state_ = NextState::kNotAsked;
      } else {
        next_state_ = NextState::kGone;
      }
    }
    changed_.notify_all();
    loops = LoopsWanted(true);
  }
  SetLoopsGoing(loops);
}

void WorkAhead::Drop(Slot& slot, Dropped& dropped) {
  if (slot.working) {
    slot.dropped = true;
    return;
  }
  if (slot.examined == nullptr) return;
  dropped.push_back(std::move(slot.examined));
  --open_;
}

void WorkAhead::DropAll(Slots& slots, Dropped& dropped) {
  for (auto& [index, slot] : slots) Drop(*slot, dropped);
  slots.clear();
}

void WorkAhead::DropNext(Dropped& dropped) {
  if (next_folder_) DropAll(next_folder_->slots, dropped);
  next_folder_.reset();
  next_state_ = NextState::kNotAsked;
  ++listings_asked_;
}

void WorkAhead::Close(Dropped& dropped, Closer::By by) {
  for (std::unique_ptr<Examined>& examined : dropped) {
    closer_.CloseLater(std::move(examined->file), examined->id, by);
  }
  dropped.clear();
}

void WorkAhead::TellTurn(std::size_t index) {
  if (!run_waits_ || index != at_) return;
  // Only once the run has something new to look at: its slot is done, or no thread comes to it.
  if (current_ && active_ && !stopping_) {
    const auto found = current_->slots.find(index);
    if (found != current_->slots.end() && found->second->working) return;
    if (found == current_->slots.end() && index >= current_->claimed) return;
  }
  turn_.notify_one();
}

}  // namespace emldatefix
