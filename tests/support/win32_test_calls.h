// The Windows host's calls with failures and changes put in on purpose, as TestCalls does for the
// POSIX host: a call of a chosen kind fails with a chosen error instead of being made, an action
// runs just before a call, and every call is logged with the name of the file it concerns.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_win32.h"

namespace emldatefix::testing {

class Win32TestCalls : public Win32Calls {
 public:
  struct Failure {
    std::string call;       // "create", "write", "flush", "open-itself", "replace", "dispose", ...
    DWORD error;            // what GetLastError gives
    int nth = 1;            // which of the matching calls fails, counted from 1; 0: every one
    std::string name = {};  // only calls whose file name holds this match; "": every call
    int seen = 0;
  };
  // Set before the run.
  std::vector<Failure> failures;
  // Decides, besides `failures`, whether a call fails: the error it gives, or 0. Called with the
  // call's name and the name of the file it concerns; from several threads at once.
  std::function<DWORD(const std::string& call, const std::string& name)> fail;
  // Runs before every call, likewise.
  std::function<void(const std::string& call, const std::string& name)> before;

  // "<call> <name>" for every call made, in order (failed ones included). The name is the last
  // one of the file's path; "replace" names the original, then its replacement.
  std::vector<std::string> Log() const;

  HANDLE CreateNew(const wchar_t* path) override;
  int Write(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  int FlushFile(HANDLE file) override;
  HANDLE OpenItself(const wchar_t* path, DWORD access) override;
  int ReplaceFile(const wchar_t* original, const wchar_t* replacement) override;
  int Dispose(HANDLE file) override;
  int Delete(const wchar_t* path) override;
  int MakeHardLink(const wchar_t* link, const wchar_t* existing) override;

 private:
  // Logs the call and runs `before`; false when the call is to fail (its error is then set).
  bool Enter(const std::string& call, const std::string& name);

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace emldatefix::testing
