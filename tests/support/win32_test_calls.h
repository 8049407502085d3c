// The Windows host's calls with failures and changes put in on purpose, as TestCalls does for the
// POSIX host: a call of a chosen kind fails with a chosen error instead of being made, an action
// runs just before a call, and every call is logged with the name of the file it concerns.
#pragma once

#include <string>

#include "host/win32/host_win32.h"
#include "support/call_faults.h"

namespace emldatefix::testing {

// Logged names are the last one of the file's path; "replace" names the original, then its
// replacement.
class Win32TestCalls : public Win32Calls, public CallFaults<DWORD> {
 public:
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
};

}  // namespace emldatefix::testing
