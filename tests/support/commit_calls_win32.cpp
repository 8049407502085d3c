// The commit's calls over the Windows host's calls (Win32TestCalls).
#include <utility>

#include "support/commit_calls.h"
#include "support/win32_test_calls.h"

namespace emldatefix::testing {

namespace {

class Win32CommitCalls : public CommitCalls {
 public:
  Win32CommitCalls() : host_(MakeWin32Host(calls_)) {
    calls_.fail = [this](const std::string& call, const std::string& name) {
      return static_cast<DWORD>(Seen(call, name));
    };
  }

  Host& host() override { return *host_; }

 private:
  // Which of the shared calls the Windows call `call` on `name` is, entered as such.
  int Seen(const std::string& call, const std::string& name) {
    if (call == "open-folder" || call == "open" || call == "read" || call == "create" ||
        call == "write" || call == "set-times" || call == "close" || call == "make-folder") {
      return Enter(call, name);
    }
    if (call == "find-first" || call == "find-next") return Enter("list", name);
    if (call == "flush") return Enter(IsNewFile(name) ? "flush" : "folder-flush", name);
    if (call == "open-itself") return Enter("check", name);
    if (call == "replace") {  // "<name> <new file>"
      const auto [original, replacement] = SplitNames(name);
      return Enter("replace", original, replacement);
    }
    if (call == "link") {  // "<original> <backup>"
      const auto [original, backup] = SplitNames(name);
      return Enter("link", original, backup);
    }
    if (call == "rename") {  // "<copy> <name>"
      const auto [copy, taken] = SplitNames(name);
      return Enter("name", taken, copy);
    }
    // A new file that its handle fails to remove is deleted by its name: one removal, which
    // fails as a whole.
    if (call == "dispose") {
      const int error = Enter("remove", name);
      const std::lock_guard lock(mutex_);
      if (error != 0) failed_removal_ = {name, error};
      return error;
    }
    if (call == "delete") {
      {
        const std::lock_guard lock(mutex_);
        if (failed_removal_.first == name) return std::exchange(failed_removal_, {}).second;
      }
      return Enter("remove", name);
    }
    return 0;
  }

  Win32TestCalls calls_;
  std::unique_ptr<Host> host_;
  std::mutex mutex_;
  std::pair<std::string, int> failed_removal_;  // the file and its error
};

}  // namespace

std::unique_ptr<CommitCalls> MakeCommitCalls() { return std::make_unique<Win32CommitCalls>(); }

}  // namespace emldatefix::testing
