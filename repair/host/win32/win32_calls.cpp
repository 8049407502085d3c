// The Windows calls of the Windows host, made as they are.
#include "emldatefix/windows_api.h"

#include "host/win32/host_win32.h"

namespace emldatefix {

HANDLE Win32Calls::CreateNew(const wchar_t* path) {
  return ::CreateFileW(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

int Win32Calls::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}

int Win32Calls::FlushFile(HANDLE file) { return ::FlushFileBuffers(file); }

HANDLE Win32Calls::OpenItself(const wchar_t* path, DWORD access) {
  // A link or a folder included.
  return ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

int Win32Calls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  // The new file gets the original's attributes, security, creation time and short name.
  return ::ReplaceFileW(original, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

int Win32Calls::Dispose(HANDLE file) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

int Win32Calls::Delete(const wchar_t* path) { return ::DeleteFileW(path); }

int Win32Calls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  return ::CreateHardLinkW(link, existing, nullptr);
}

}  // namespace emldatefix
