// The Windows host's calls with failures and changes put in on purpose, as TestCalls does for the
// POSIX host: a call of a chosen kind fails with a chosen error instead of being made, an action
// runs just before a call, and every call is logged with the name of the file it concerns.
#pragma once

#include <map>
#include <string>

#include "host/win32/host_win32.h"
#include "support/call_faults.h"

namespace emldatefix::testing {

// The calls, as they are logged and failed: "open" (OpenToRead), "open-folder", "open-to-flush"
// (OpenFolderToFlush), "create" (CreateNew), "open-itself", "close", "read", "seek", "write",
// "set-times", "flush" (FlushFile), "file-type", "information", "basic-information",
// "standard-information", "file-index", "final-path", "full-path", "find-first", "find-next",
// "find-close", "make-folder", "rename", "replace", "link" (MakeHardLink), "dispose", "delete".
// Each with the last name of the path it concerns: for a handle, of the path it was opened by (for
// a listing's, of its folder). "replace" names the original, then its replacement; "link" the
// file linked to, then the new link; "rename" the new file, then the name it takes.
class Win32TestCalls : public Win32Calls, public CallFaults<DWORD> {
 public:
  HANDLE OpenToRead(const wchar_t* path) override;
  HANDLE OpenFolder(const wchar_t* path, DWORD flags) override;
  HANDLE OpenFolderToFlush(const wchar_t* path) override;
  HANDLE CreateNew(const wchar_t* path) override;
  HANDLE OpenItself(const wchar_t* path, DWORD access) override;
  int Close(HANDLE handle) override;
  int Read(HANDLE file, void* data, DWORD size, DWORD* read) override;
  int Seek(HANDLE file, LARGE_INTEGER to) override;
  int Write(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  int SetTimes(HANDLE file, const FILETIME* created, const FILETIME* accessed,
               const FILETIME* written) override;
  int FlushFile(HANDLE file) override;
  DWORD FileType(HANDLE file) override;
  int Information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) override;
  int BasicInformation(HANDLE file, FILE_BASIC_INFO* information) override;
  int StandardInformation(HANDLE file, FILE_STANDARD_INFO* information) override;
  int FileIndex(HANDLE file, LARGE_INTEGER* index) override;
  DWORD FinalPath(HANDLE handle, wchar_t* path, DWORD size) override;
  DWORD FullPath(const wchar_t* path, wchar_t* full, DWORD size) override;
  HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* entry) override;
  int FindNext(HANDLE find, WIN32_FIND_DATAW* entry) override;
  int FindClose(HANDLE find) override;
  int MakeFolder(const wchar_t* path) override;
  int Rename(const wchar_t* from, const wchar_t* to) override;
  int ReplaceFile(const wchar_t* original, const wchar_t* replacement) override;
  int MakeHardLink(const wchar_t* link, const wchar_t* existing) override;
  int Dispose(HANDLE file) override;
  int Delete(const wchar_t* path) override;

 private:
  // Logs the call and runs `before`; false when the call is to fail (its error is then set).
  bool Enter(const std::string& call, const std::string& name);
  std::string NameOf(HANDLE handle) const;
  // Knows `handle`, where it is one, by `name`; returns it.
  HANDLE Opened(const std::string& name, HANDLE handle);
  // Forgets `handle`; the name it was known by.
  std::string Forget(HANDLE handle);

  std::map<HANDLE, std::string> names_;  // of the open handles
};

}  // namespace emldatefix::testing
