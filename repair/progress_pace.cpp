/*
 * Throttles progress updates by the steady clock, which changes to the system time don't disturb.
 */
#include <algorithm>
#include <limits>

#include "emldatefix/repair_folder.h"

namespace emldatefix {

ProgressPace::ProgressPace(std::chrono::milliseconds shown_after)
    : started_(std::chrono::steady_clock::now()), next_(started_), shown_after_(shown_after) {}

bool ProgressPace::Due() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  // Counted from now, so a late call brings no burst of catch-up updates.
  next_ = now + kPeriod;
  return true;
}

bool ProgressPace::Shown() const {
  return std::chrono::steady_clock::now() - started_ >= shown_after_;
}

int BarValue(std::int64_t count) {
  // Clamped before narrowing: -5 gives 0.
  return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

}  // namespace emldatefix
