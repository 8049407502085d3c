// The commit's calls over the POSIX host's system calls (TestCalls).
#include <set>
#include <utility>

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
  // Which of the shared calls the system call `call` on `name` is, entered as such. Messages are
  // named "*.eml" in these tests, folders not: an open of a name is the open of a message, of a
  // new file or of a folder by that.
  int Seen(const std::string& call, const std::string& name) {
    // The run's folder is opened by its path, the others by their names.
    if (call == "open") return Enter("open-folder", LastName(name));
    if (call == "openat") {
      if (IsNewFile(name)) return Enter("create", name);
      if (name.ends_with(".eml")) return Enter("open", name);
      // "." is a folder opened again to list or flush it.
      return name == "." ? 0 : Enter("open-folder", LastName(name));
    }
    if (call == "read" || call == "preadv2") return Enter("read", name);
    if (call == "readdir") return Enter("list", name);
    if (call == "write" || call == "close") return Enter(call, name);
    if (call == "futimens") return Enter("set-times", name);
    if (call == "fsync") {
      return IsNewFile(name) ? Enter("flush", name) : Enter("folder-flush", LastName(name));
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
      const auto [from, to] = SplitNames(name);
      return Enter("replace", to, from);
    }
    if (call == "linkat") {  // "<from> <to>"
      const auto [from, to] = SplitNames(name);
      return IsNewFile(from) ? Enter("name", to, from) : Enter("link", from, to);
    }
    if (call == "unlinkat") return Enter("remove", name);
    if (call == "mkdirat") return Enter("make-folder", name);
    return 0;
  }

  // A descriptor of a folder is known by the path or the name it was opened by.
  static std::string LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  TestCalls calls_;
  std::unique_ptr<Host> host_;
  std::mutex mutex_;
  std::set<std::string> held_;  // names held, not looked at yet
};

}  // namespace

std::unique_ptr<CommitCalls> MakeCommitCalls() { return std::make_unique<PosixCommitCalls>(); }

}  // namespace emldatefix::testing
