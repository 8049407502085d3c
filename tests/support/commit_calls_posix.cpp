// The commit's calls over the POSIX host's system calls (TestCalls).
#include <set>

#include "host/posix/host_posix.h"
#include "support/commit_calls.h"
#include "support/test_calls.h"

namespace emldatefix::testing {

namespace {

class PosixCommitCalls : public CommitCalls {
 public:
  PosixCommitCalls() : host_(MakePosixHost(calls_)) {
    calls_.fail = [this](const std::string& call, const std::string& name) {
      return Seen(call, name);
    };
  }

  Host& host() override { return *host_; }

 private:
  // Which of the commit's calls the system call `call` on `name` is, entered as such.
  int Seen(const std::string& call, const std::string& name) {
    if (call == "openat" && IsNewFile(name)) return Enter("create", name);
    if (call == "write") return Enter("write", name);
    // A folder's descriptor is known by the path or the name it was opened by.
    if (call == "fsync") {
      return IsNewFile(name) ? Enter("flush", name)
                             : Enter("folder-flush", name.substr(name.rfind('/') + 1));
    }
    // A replacement holds its original, then looks at its name; an open holds the file, then
    // looks at it through what holds it.
    if (call == "hold") {
      const std::lock_guard lock(mutex_);
      held_.insert(name);
      return 0;
    }
    if (call == "fstat" || call == "statx") {
      bool check = false;
      {
        const std::lock_guard lock(mutex_);
        check = held_.erase(name) > 0 && call == "statx";
      }
      return check ? Enter("check", name) : 0;
    }
    if (call == "renameat") {  // "<new file> <name>"
      const std::size_t space = name.find(' ');
      return Enter("replace", name.substr(space + 1), name.substr(0, space));
    }
    if (call == "unlinkat") return Enter("remove", name);
    return 0;
  }

  TestCalls calls_;
  std::unique_ptr<Host> host_;
  std::mutex mutex_;
  std::set<std::string> held_;  // names held, not looked at yet
};

}  // namespace

std::unique_ptr<CommitCalls> MakeCommitCalls() { return std::make_unique<PosixCommitCalls>(); }

}  // namespace emldatefix::testing
