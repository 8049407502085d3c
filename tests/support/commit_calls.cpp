/*
 * Records each call that a host's seam reports and picks the error it is to fail with, from
 * `failures` first and from `fail` only where those give none.
 */
#include "support/commit_calls.h"

namespace emldatefix::testing {

std::vector<std::string> CommitCalls::Log() const {
  const std::lock_guard lock(mutex_);
  return log_;
}

int CommitCalls::Enter(const std::string& call, const std::string& name, const std::string& other) {
  int error = 0;
  {
    const std::lock_guard lock(mutex_);
    log_.push_back(call + " " + name + (other.empty() ? "" : " " + other));
    for (Failure& failure : failures) {
      if (failure.call != call || (!failure.name.empty() && failure.name != name)) continue;
      ++failure.seen;
      if (failure.nth == 0 || failure.nth == failure.seen) error = failure.error;
    }
  }
  // Both callbacks run without the lock, as one that reads Log() would otherwise lock mutex_
  // twice; `before` runs for a failing call too.
  if (error == 0 && fail) error = fail(call, name);
  if (before) before(call, name);
  return error;
}

bool IsNewFile(const std::string& name) { return name.starts_with(".emldatefix-"); }

std::pair<std::string, std::string> SplitNames(const std::string& names) {
  const std::size_t space = names.find(' ');
  return {names.substr(0, space), names.substr(space + 1)};
}

}  // namespace emldatefix::testing
