#include "run/ahead_policy.h"

#include <algorithm>

namespace emldatefix {

AheadPolicy::AheadPolicy(std::size_t window, std::size_t threads, bool always)
    : window_(window), threads_(threads), always_(always), active_(always && window > 0) {}

FirstRead FirstRead::Of(MessageFile& file, Clock::time_point opened, char* data, std::size_t size,
                        std::size_t& read) {
  FirstRead first;
  first.in_memory = file.ReadIfInMemory(data, size, read);
  if (first.in_memory == InMemory::kNo) first.took = Timed(file, Clock::now(), data, size, read);
  if (first.in_memory == InMemory::kCannotTell) first.took = Timed(file, opened, data, size, read);
  return first;
}

std::chrono::microseconds FirstRead::Timed(MessageFile& file, Clock::time_point opened, char* data,
                                           std::size_t size, std::size_t& read) {
  read = file.Read(data, size);
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - opened);
}

bool AheadPolicy::Waited(const FirstRead& read) {
  switch (read.in_memory) {
    case InMemory::kYes:
      return false;
    case InMemory::kNo:
      return true;
    case InMemory::kCannotTell:
      break;
  }
  return read.took >= kWaitedAtLeast;
}

void AheadPolicy::ReadAtTurn(const FirstRead& read) {
  if (window_ == 0 || always_ || active_) return;
  const bool waited =
      Waited(read) && (read.in_memory != InMemory::kNo || read.took > kFromMemoryAtMost);
  waits_in_a_row_ = waited ? waits_in_a_row_ + 1 : 0;
  // Only two in a row say that the disk is behind.
  if (waits_in_a_row_ < 2) return;
  active_ = true;
  waits_in_a_row_ = 0;
  quick_in_a_row_ = 0;
}

void AheadPolicy::ReadAhead(const FirstRead& read) {
  const bool waited = Waited(read);
  // What is read ahead is in memory already: the disk has caught up, or was never behind.
  quick_in_a_row_ = waited ? 0 : quick_in_a_row_ + 1;
  // A read asked of the disk instead of waited for, and one that waited: how many threads
  // examine at a time.
  if (read.in_memory == InMemory::kNo) {
    asking_ = true;
  } else if (waited) {
    asking_ = false;
  }
  if (!always_ && quick_in_a_row_ >= 2 * window_) active_ = false;
}

std::size_t AheadPolicy::Threads() const {
  return asking_ ? std::min(threads_, kAskingThreads) : threads_;
}

}  // namespace emldatefix
