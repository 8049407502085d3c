// What both hosts' test seams (TestCalls, Win32TestCalls) share: which calls fail, with which
// error, and the log of every call. Each seam gives the error back its host's way (errno,
// SetLastError).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emldatefix::testing {

template <class Error>
class CallFaults {
 public:
  struct Failure {
    std::string call;       // the call's name: "fsync", "renameat", "create", "replace", ...
    Error error;            // what the call gives as its error
    int nth = 1;            // which of the matching calls fails, counted from 1; 0: every one
    std::string name = {};  // only calls whose file name holds this match; "": every call
    int seen = 0;
  };
  // A call that takes a while before it is made: a disk's or a share's wait.
  struct Delay {
    std::string call;
    std::chrono::microseconds wait;
    int nth = 1;            // which of the matching calls waits, counted from 1; 0: every one
    std::string name = {};  // only calls whose file name holds this match; "": every call
    int seen = 0;
  };
  // Set before the run.
  std::vector<Failure> failures;
  std::vector<Delay> delays;
  // Decides, besides `failures`, whether a call fails: its error, or 0. Called with the call's
  // name and the name of the file it concerns, as `before` is; from several threads at once.
  std::function<Error(const std::string& call, const std::string& name)> fail;
  // Runs before every call, with the call's name and the name of the file it concerns (for an
  // open file, the name it was opened by; "" when none is known).
  std::function<void(const std::string& call, const std::string& name)> before;

  // "<call> <name>" for every call made, in order (failed ones included).
  std::vector<std::string> Log() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }

 protected:
  // Logs the call and runs `before`: the error the call is to fail with, or 0 where it is made.
  Error Decide(const std::string& call, const std::string& name) {
    Error error = 0;
    std::chrono::microseconds wait{0};
    {
      const std::lock_guard lock(mutex_);
      log_.push_back(call + " " + name);
      for (Failure& failure : failures) {
        if (failure.call != call || name.find(failure.name) == std::string::npos) continue;
        ++failure.seen;
        if (failure.nth == 0 || failure.nth == failure.seen) error = failure.error;
      }
      for (Delay& delay : delays) {
        if (delay.call != call || name.find(delay.name) == std::string::npos) continue;
        ++delay.seen;
        if (delay.nth == 0 || delay.nth == delay.seen) wait = delay.wait;
      }
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    if (error == 0 && fail) error = fail(call, name);
    if (before) before(call, name);
    return error;
  }

  mutable std::mutex mutex_;

 private:
  std::vector<std::string> log_;
};

}  // namespace emldatefix::testing
