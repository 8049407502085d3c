// The calls by which a host puts a repaired message in its original's place, in terms both hosts
// share, over the seam of the host the tests run on (TestCalls on POSIX, Win32TestCalls on
// Windows): a test written once fails any of them on purpose, with the host's own error number,
// or changes the folder just before one, and reads the order in which they were made.
//
// The calls: "create" (a new file, .emldatefix-XXXXXX), "write" (into it), "flush" (it, before it
// replaces its original), "check" (the look at the message's name that binds the replacement to
// the file that was read), "replace" (the original by the new file), "remove" (a file, such as a
// dropped new file; on Windows its handle's disposal and the deletion by name that follows a failed
// one are one removal), "folder-flush" (a folder's names).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

namespace emldatefix::testing {

class CommitCalls {
 public:
  struct Failure {
    std::string call;       // "create", "write", "flush", "check", "replace", ...
    int error;              // the host's own number: an errno value, a GetLastError value
    int nth = 1;            // which of the matching calls fails, counted from 1; 0: every one
    std::string name = {};  // only calls on a file (or folder) of this name match; "": every one
    int seen = 0;
  };
  // Set before the run.
  std::vector<Failure> failures;
  // Runs just before each call, with its name and the name of its file (the original's for
  // "replace"); from several threads at once (flushes run on threads of their own).
  std::function<void(const std::string& call, const std::string& name)> before;

  virtual ~CommitCalls() = default;
  // The system's host, making its calls through this seam.
  virtual Host& host() = 0;

  // "<call> <name>" for every one of these calls made, in order (failed ones included);
  // "replace <name> <new file>" for a replacement.
  std::vector<std::string> Log() const;

 protected:
  // Logs the call and runs `before`; the error it is to fail with, or 0.
  int Enter(const std::string& call, const std::string& name, const std::string& other = "");

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Over the seam of the host the tests run on.
std::unique_ptr<CommitCalls> MakeCommitCalls();

// Whether `name` is a new file's (".emldatefix-XXXXXX").
bool IsNewFile(const std::string& name);

}  // namespace emldatefix::testing
