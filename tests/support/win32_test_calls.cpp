/*
 * Stands between the Windows host and its Win32 calls so that tests can log them or make them
 * fail. Each override passes its call's name and the file's name to Enter; if Decide picks an
 * error, the call is skipped, the last error is set and the value that means failure is returned.
 * Otherwise the Win32Calls version does the work. Calls that take only a handle find the file's
 * name in names_, filled by Opened when a handle is obtained and emptied by Forget just before it
 * is closed.
 */
#include "support/win32_test_calls.h"

#include <windows.h>

#include "emldatefix/utf16.h"

namespace emldatefix::testing {

namespace {

// The last name of a path; a folder's path may end in separators.
std::string NameOf(std::wstring_view path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  // "C:\mail\" has become "C:\mail" by now and gives "mail"; "C:\" has become "C:" and stays so,
  // having no separator left. A lone "\" is kept by the loop and gives an empty name.
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) path.remove_prefix(separator + 1);
  return Utf8FromWide(path);
}

// The folder of a path ("C:\mail\*": "C:\mail").
std::wstring_view FolderOf(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  // A pattern without a separator comes back whole, so "*" is logged as "*".
  return separator == std::wstring_view::npos ? path : path.substr(0, separator);
}

}  // namespace

bool Win32TestCalls::Enter(const std::string& call, const std::string& name) {
  // The last error is set after Decide returns, so that nothing done while logging or in `before`
  // can overwrite it.
  const DWORD error = Decide(call, name);
  if (error == 0) return true;
  ::SetLastError(error);
  return false;
}

// Returns a copy made under the lock; a handle not obtained through this object gives an empty
// name.
std::string Win32TestCalls::NameOf(HANDLE handle) const {
  const std::lock_guard lock(mutex_);
  const auto name = names_.find(handle);
  return name == names_.end() ? "" : name->second;
}

HANDLE Win32TestCalls::Opened(const std::string& name, HANDLE handle) {
  // Win32 functions report failure by either value, depending on the function, and neither may
  // enter the map.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    const std::lock_guard lock(mutex_);
    names_[handle] = name;
  }
  return handle;
}

// Looks up and removes under one lock, so no other thread can come in between. An unknown handle
// gives an empty name.
std::string Win32TestCalls::Forget(HANDLE handle) {
  const std::lock_guard lock(mutex_);
  const auto found = names_.find(handle);
  if (found == names_.end()) return "";
  // Moved out first, because erase destroys the string.
  std::string name = std::move(found->second);
  names_.erase(found);
  return name;
}

HANDLE Win32TestCalls::OpenToRead(const wchar_t* path) {
  // The qualification is needed: inside the class, plain NameOf finds the member that takes a
  // handle and hides the function for paths.
  const std::string name = testing::NameOf(path);
  if (!Enter("open", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::OpenToRead(path));
}

HANDLE Win32TestCalls::OpenFolder(const wchar_t* path, DWORD flags) {
  const std::string name = testing::NameOf(path);
  if (!Enter("open-folder", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::OpenFolder(path, flags));
}

HANDLE Win32TestCalls::OpenFolderToFlush(const wchar_t* path) {
  const std::string name = testing::NameOf(path);
  if (!Enter("open-to-flush", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::OpenFolderToFlush(path));
}

HANDLE Win32TestCalls::CreateNew(const wchar_t* path) {
  const std::string name = testing::NameOf(path);
  if (!Enter("create", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::CreateNew(path));
}

HANDLE Win32TestCalls::OpenItself(const wchar_t* path, DWORD access) {
  const std::string name = testing::NameOf(path);
  if (!Enter("open-itself", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::OpenItself(path, access));
}

int Win32TestCalls::Close(HANDLE handle) {
  // A close that fails still frees the handle.
  if (!Enter("close", Forget(handle))) {
    // The real close may change the last error, so the chosen one is kept and put back. The 0
    // returned below is how Win32 reports failure.
    const DWORD error = ::GetLastError();
    Win32Calls::Close(handle);
    ::SetLastError(error);
    return 0;
  }
  return Win32Calls::Close(handle);
}

int Win32TestCalls::Read(HANDLE file, void* data, DWORD size, DWORD* read) {
  // On a chosen failure `data` and `*read` are left untouched, so the caller finds in them what it
  // put there.
  if (!Enter("read", NameOf(file))) return 0;
  return Win32Calls::Read(file, data, size, read);
}

int Win32TestCalls::Seek(HANDLE file, LARGE_INTEGER to) {
  if (!Enter("seek", NameOf(file))) return 0;
  return Win32Calls::Seek(file, to);
}

int Win32TestCalls::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (!Enter("write", NameOf(file))) return 0;
  return Win32Calls::Write(file, data, size, written);
}

int Win32TestCalls::SetTimes(HANDLE file, const FILETIME* created, const FILETIME* accessed,
                             const FILETIME* written) {
  if (!Enter("set-times", NameOf(file))) return 0;
  return Win32Calls::SetTimes(file, created, accessed, written);
}

int Win32TestCalls::FlushFile(HANDLE file) {
  if (!Enter("flush", NameOf(file))) return 0;
  return Win32Calls::FlushFile(file);
}

DWORD Win32TestCalls::FileType(HANDLE file) {
  // GetFileType can also return FILE_TYPE_UNKNOWN without failing; the last error, set by Enter,
  // tells the two apart.
  if (!Enter("file-type", NameOf(file))) return FILE_TYPE_UNKNOWN;
  return Win32Calls::FileType(file);
}

int Win32TestCalls::Information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (!Enter("information", NameOf(file))) return 0;
  return Win32Calls::Information(file, information);
}

int Win32TestCalls::BasicInformation(HANDLE file, FILE_BASIC_INFO* information) {
  if (!Enter("basic-information", NameOf(file))) return 0;
  return Win32Calls::BasicInformation(file, information);
}

int Win32TestCalls::StandardInformation(HANDLE file, FILE_STANDARD_INFO* information) {
  if (!Enter("standard-information", NameOf(file))) return 0;
  return Win32Calls::StandardInformation(file, information);
}

int Win32TestCalls::FileIndex(HANDLE file, LARGE_INTEGER* index) {
  if (!Enter("file-index", NameOf(file))) return 0;
  return Win32Calls::FileIndex(file, index);
}

DWORD Win32TestCalls::FinalPath(HANDLE handle, wchar_t* path, DWORD size) {
  // 0 means failure here, since a successful call returns a length.
  if (!Enter("final-path", NameOf(handle))) return 0;
  return Win32Calls::FinalPath(handle, path, size);
}

DWORD Win32TestCalls::FullPath(const wchar_t* path, wchar_t* full, DWORD size) {
  if (!Enter("full-path", testing::NameOf(path))) return 0;
  return Win32Calls::FullPath(path, full, size);
}

HANDLE Win32TestCalls::FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
  // For "C:\mail\*" the name is "mail", not "*". The listing's handle is stored under it, so
  // find-next and find-close are logged with the folder's name too.
  const std::string name = testing::NameOf(FolderOf(pattern));
  if (!Enter("find-first", name)) return INVALID_HANDLE_VALUE;
  return Opened(name, Win32Calls::FindFirst(pattern, entry));
}

int Win32TestCalls::FindNext(HANDLE find, WIN32_FIND_DATAW* entry) {
  // FindNextFile returns 0 at the end of a listing as well, with ERROR_NO_MORE_FILES. Choosing
  // that error therefore makes a listing end early instead of failing.
  if (!Enter("find-next", NameOf(find))) return 0;
  return Win32Calls::FindNext(find, entry);
}

int Win32TestCalls::FindClose(HANDLE find) {
  // Enter's answer is ignored, unlike in Close: the result is that of the real call even when a
  // failure was chosen.
  Enter("find-close", Forget(find));  // a listing is always closed
  return Win32Calls::FindClose(find);
}

int Win32TestCalls::MakeFolder(const wchar_t* path) {
  if (!Enter("make-folder", testing::NameOf(path))) return 0;
  return Win32Calls::MakeFolder(path);
}

int Win32TestCalls::Rename(const wchar_t* from, const wchar_t* to) {
  // Only the last names are kept: C:\mail\a.tmp renamed to C:\mail\a.eml gives "a.tmp a.eml". Open
  // handles keep the name they were opened by.
  if (!Enter("rename", testing::NameOf(from) + " " + testing::NameOf(to))) return 0;
  return Win32Calls::Rename(from, to);
}

int Win32TestCalls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  // The file being replaced comes first, so its name leads here, while in a rename the name taken
  // comes last.
  if (!Enter("replace", testing::NameOf(original) + " " + testing::NameOf(replacement))) return 0;
  return Win32Calls::ReplaceFile(original, replacement);
}

int Win32TestCalls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  // The names are logged in the opposite order to the parameters: the existing file, then the
  // link. A test that picks this call by name must use that order.
  if (!Enter("link", testing::NameOf(existing) + " " + testing::NameOf(link))) return 0;
  return Win32Calls::MakeHardLink(link, existing);
}

int Win32TestCalls::Dispose(HANDLE file) {
  // The handle stays in names_, as it is still open; its later close is logged under the same
  // name.
  if (!Enter("dispose", NameOf(file))) return 0;
  return Win32Calls::Dispose(file);
}

int Win32TestCalls::Delete(const wchar_t* path) {
  if (!Enter("delete", testing::NameOf(path))) return 0;
  return Win32Calls::Delete(path);
}

}  // namespace emldatefix::testing
