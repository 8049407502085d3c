#include "work_ahead.h"

#include <algorithm>
#include <chrono>

#include "message.h"
#include "text_lines.h"

namespace emldatefix {

namespace {

bool ExaminedAhead(const FolderEntry& entry) {
  // What the listing shows as no regular file is looked at by the run itself, at its turn.
  return entry.type == FolderEntry::Type::kFile && IsMessageName(entry.name);
}

void GiveAll(RunThreads& threads, std::vector<std::function<void()>>& tasks) {
  for (std::function<void()>& task : tasks) threads.Give(std::move(task));
}

}  // namespace

WorkAhead::WorkAhead(RunThreads& threads, LetGo& let_go, std::size_t window, bool always)
    : threads_(threads),
      let_go_(let_go),
      window_(window),
      always_(always),
      active_(always && window > 0) {}

WorkAhead::~WorkAhead() {
  Stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return busy_ == 0; });
}

void WorkAhead::Stop() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  folder_ = nullptr;
  for (auto& [index, slot] : slots_) Drop(slot);
  slots_.clear();
  DropNext();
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
  std::vector<std::function<void()>> tasks = Claim();
  lock.unlock();
  GiveAll(threads_, tasks);
}

std::unique_ptr<Examined> WorkAhead::Take(std::size_t index,
                                          const std::function<void()>& wait_tick) {
  if (window_ == 0) return nullptr;
  std::unique_lock lock(mutex_);
  at_ = index;
  std::unique_ptr<Examined> taken;
  if (const auto found = slots_.find(index); found != slots_.end()) {
    const std::shared_ptr<Slot> slot = found->second;
    while (slot->working) {
      if (changed_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
          wait_tick) {
        lock.unlock();
        wait_tick();  // may end the run: the slot stays, to be dropped
        lock.lock();
      }
    }
    slots_.erase(index);
    if (slot->examined) {
      taken = std::move(slot->examined);
      --open_;
    }
  }
  std::vector<std::function<void()>> tasks = Claim();
  lock.unlock();
  GiveAll(threads_, tasks);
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
  std::vector<std::function<void()>> tasks = Claim();
  lock.unlock();
  GiveAll(threads_, tasks);
}

void WorkAhead::Release(const FileId& id) {
  if (window_ == 0) return;
  std::vector<std::unique_ptr<Examined>> released;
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
    changed_.wait(lock, settled);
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

void WorkAhead::Leave() {
  if (window_ == 0) return;
  std::unique_lock lock(mutex_);
  folder_ = nullptr;
  entries_ = nullptr;
  for (auto& [index, slot] : slots_) Drop(slot);
  slots_.clear();
  WaitForCurrent(lock);
}

std::vector<std::function<void()>> WorkAhead::Claim() {
  std::vector<std::function<void()>> tasks;
  if (!active_ || stopping_ || folder_ == nullptr) return tasks;
  while (open_ < window_) {
    if (claimed_ < entries_->size()) {
      if (claimed_ > at_ + window_) break;
      const FolderEntry& entry = (*entries_)[claimed_];
      const std::size_t index = claimed_++;
      if (!ExaminedAhead(entry)) continue;
      auto slot = std::make_shared<Slot>();
      slots_[index] = slot;
      ++open_;
      ++busy_current_;
      ++busy_;
      tasks.push_back(
          [this, slot, folder = folder_, entry] { Examine(slot, *folder, entry, true); });
      continue;
    }
    // The folder's last messages are given out: on to the folder after it.
    if (next_.empty()) break;
    if (next_state_ == NextState::kNone) {
      next_state_ = NextState::kListing;
      ++busy_current_;
      ++busy_;
      tasks.push_back([this, from = folder_, next = next_] { ListNext(*from, next); });
      break;
    }
    if (next_state_ != NextState::kListed) break;
    NextFolder& next = *next_folder_;
    if (next.claimed == next.messages.size()) break;
    const FolderEntry& entry = next.messages[next.claimed++];
    auto slot = std::make_shared<Slot>();
    next.slots[entry.name] = slot;
    ++open_;
    ++busy_;
    tasks.push_back(
        [this, slot, folder = next.folder, entry] { Examine(slot, *folder, entry, false); });
  }
  return tasks;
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
      examined->size = examined->file->Read(examined->block.get(), kExaminedAheadBytes);
      done = true;
    } catch (const Error&) {
      // Found again at the message's turn, where it is told, if it still holds then.
    }
  }
  bool kept = false;
  {
    const std::lock_guard lock(mutex_);
    slot->working = false;
    kept = done && !slot->dropped;
    if (kept) {
      // What is read ahead is in memory already: the disk has caught up, or was never behind.
      in_memory_ = examined->file->WaitedForDisk() ? 0 : in_memory_ + 1;
      if (!always_ && in_memory_ >= 2 * window_) active_ = false;
      slot->examined = std::move(examined);
    } else {
      --open_;
    }
    changed_.notify_all();
  }
  if (!kept && examined->file != nullptr) let_go_.Give(std::move(examined->file), examined->id);
  // Counted done last, under the lock: once the run sees no thread at work, it may go, and this
  // object with it.
  const std::lock_guard lock(mutex_);
  --busy_;
  if (in_current) --busy_current_;
  changed_.notify_all();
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
    --busy_;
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

void WorkAhead::WaitForCurrent(std::unique_lock<Mutex>& lock) {
  changed_.wait(lock, [this] { return busy_current_ == 0; });
}

}  // namespace emldatefix
