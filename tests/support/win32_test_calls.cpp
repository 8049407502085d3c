#include "support/win32_test_calls.h"

#include <windows.h>

#include "emldatefix/utf16.h"

namespace emldatefix::testing {

namespace {

// The last name of a path.
std::string NameOf(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring_view::npos) path.remove_prefix(separator + 1);
  return Utf8FromWide(path);
}

// The last name of the file or folder a handle has open; "" where the system cannot tell.
std::string NameOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(size);
  }
  // A folder's path may end in its separator (a root).
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return NameOf(std::wstring_view(path));
}

}  // namespace

bool Win32TestCalls::Enter(const std::string& call, const std::string& name) {
  const DWORD error = Decide(call, name);
  if (error == 0) return true;
  ::SetLastError(error);
  return false;
}

HANDLE Win32TestCalls::CreateNew(const wchar_t* path) {
  if (!Enter("create", NameOf(std::wstring_view(path)))) return INVALID_HANDLE_VALUE;
  return Win32Calls::CreateNew(path);
}

int Win32TestCalls::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (!Enter("write", NameOf(file))) return 0;
  return Win32Calls::Write(file, data, size, written);
}

int Win32TestCalls::FlushFile(HANDLE file) {
  if (!Enter("flush", NameOf(file))) return 0;
  return Win32Calls::FlushFile(file);
}

HANDLE Win32TestCalls::OpenItself(const wchar_t* path, DWORD access) {
  if (!Enter("open-itself", NameOf(std::wstring_view(path)))) return INVALID_HANDLE_VALUE;
  return Win32Calls::OpenItself(path, access);
}

int Win32TestCalls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  if (!Enter("replace",
             NameOf(std::wstring_view(original)) + " " + NameOf(std::wstring_view(replacement)))) {
    return 0;
  }
  return Win32Calls::ReplaceFile(original, replacement);
}

int Win32TestCalls::Dispose(HANDLE file) {
  if (!Enter("dispose", NameOf(file))) return 0;
  return Win32Calls::Dispose(file);
}

int Win32TestCalls::Delete(const wchar_t* path) {
  if (!Enter("delete", NameOf(std::wstring_view(path)))) return 0;
  return Win32Calls::Delete(path);
}

int Win32TestCalls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  if (!Enter("link", NameOf(std::wstring_view(existing)) + " " + NameOf(std::wstring_view(link)))) {
    return 0;
  }
  return Win32Calls::MakeHardLink(link, existing);
}

}  // namespace emldatefix::testing
