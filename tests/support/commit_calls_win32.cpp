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
  // Which of the commit's calls the Windows call `call` on `name` is, entered as such.
  int Seen(const std::string& call, const std::string& name) {
    if (call == "create" || call == "write") return Enter(call, name);
    if (call == "flush") return Enter(IsNewFile(name) ? "flush" : "folder-flush", name);
    if (call == "open-itself") return Enter("check", name);
    if (call == "replace") {  // "<name> <new file>"
      const std::size_t space = name.find(' ');
      return Enter("replace", name.substr(0, space), name.substr(space + 1));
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
