// The Windows calls of the Windows host, made as they are.
#include "emldatefix/windows_api.h"

#include <winternl.h>

#include "host/win32/host_win32.h"

namespace emldatefix {

namespace {

// Delete sharing is included so that a handle held here does not stop others from renaming or
// removing the file.
constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

HANDLE Win32Calls::OpenToRead(const wchar_t* path) {
  // Sharing only reads also makes the open fail while another handle has the file open for
  // writing. The sequential hint favours reading ahead.
  return ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HANDLE Win32Calls::OpenFolder(const wchar_t* path, DWORD flags) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Leaving out FILE_SHARE_DELETE
  // is what keeps the folder from being moved or removed while held.
  return ::CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

HANDLE Win32Calls::OpenFolderToFlush(const wchar_t* path) {
  // FlushFileBuffers needs a handle with write access, which OpenFolder() does not ask for.
  return ::CreateFileW(path, GENERIC_WRITE, kAnySharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE Win32Calls::CreateNew(const wchar_t* path) {
  // DELETE access is what lets Dispose() work on this handle later.
  return ::CreateFileW(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

HANDLE Win32Calls::OpenItself(const wchar_t* path, DWORD access) {
  // A link or a folder included.
  return ::CreateFileW(path, access, kAnySharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

int Win32Calls::Close(HANDLE handle) { return ::CloseHandle(handle); }

int Win32Calls::Read(HANDLE file, void* data, DWORD size, DWORD* read) {
  // At the end of the file this succeeds with *read at 0, so callers must check the count as well
  // as the result.
  return ::ReadFile(file, data, size, read, nullptr);
}

int Win32Calls::Seek(HANDLE file, LARGE_INTEGER to) {
  return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

int Win32Calls::Write(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}

int Win32Calls::SetTimes(HANDLE file, const FILETIME* created, const FILETIME* accessed,
                         const FILETIME* written) {
  return ::SetFileTime(file, created, accessed, written);
}

int Win32Calls::FlushFile(HANDLE file) { return ::FlushFileBuffers(file); }

DWORD Win32Calls::FileType(HANDLE file) { return ::GetFileType(file); }

int Win32Calls::Information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  return ::GetFileInformationByHandle(file, information);
}

int Win32Calls::BasicInformation(HANDLE file, FILE_BASIC_INFO* information) {
  return ::GetFileInformationByHandleEx(file, FileBasicInfo, information, sizeof *information);
}

int Win32Calls::StandardInformation(HANDLE file, FILE_STANDARD_INFO* information) {
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, information, sizeof *information);
}

int Win32Calls::FileIndex(HANDLE file, LARGE_INTEGER* index) {
  IO_STATUS_BLOCK io;
  FILE_INTERNAL_INFORMATION internal;
  const NTSTATUS status =
      ::NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation);
  // Warnings and errors have the top bit set and so are negative: 0xC0000008, an invalid handle,
  // becomes Windows error 6. On failure *index is left untouched.
  if (status < 0) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return 0;
  }
  *index = internal.IndexNumber;
  return 1;
}

DWORD Win32Calls::FinalPath(HANDLE handle, wchar_t* path, DWORD size) {
  // If the buffer is too small, the result is the size needed, terminator included; otherwise it
  // is the length without it. A result not below `size` therefore means trying again with a larger
  // buffer.
  return ::GetFinalPathNameByHandleW(handle, path, size, VOLUME_NAME_DOS);
}

DWORD Win32Calls::FullPath(const wchar_t* path, wchar_t* full, DWORD size) {
  // Windows takes the size before the buffer, the reverse of this method's order. The result reads
  // as in FinalPath().
  return ::GetFullPathNameW(path, size, full, nullptr);
}

HANDLE Win32Calls::FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
  // FindExInfoBasic skips the short names, so cAlternateFileName stays empty.
  return ::FindFirstFileExW(pattern, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

int Win32Calls::FindNext(HANDLE find, WIN32_FIND_DATAW* entry) {
  return ::FindNextFileW(find, entry);
}

// The leading :: matters: without it the method would call itself. Find handles end here, not in
// Close().
int Win32Calls::FindClose(HANDLE find) { return ::FindClose(find); }

int Win32Calls::MakeFolder(const wchar_t* path) { return ::CreateDirectoryW(path, nullptr); }

int Win32Calls::Rename(const wchar_t* from, const wchar_t* to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name makes the call fail, and without
  // MOVEFILE_COPY_ALLOWED so does a move to another volume.
  return ::MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH);
}

// No backup name is passed, so the old content is not kept by this call. Failing to merge
// attributes or security does not fail the replacement.
int Win32Calls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  // The new file gets the original's attributes, security, creation time and short name.
  return ::ReplaceFileW(original, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

int Win32Calls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  // Both names must be on the same volume.
  return ::CreateHardLinkW(link, existing, nullptr);
}

int Win32Calls::Dispose(HANDLE file) {
  // The handle must have been opened with DELETE access, as CreateNew() does; with OpenItself()
  // the caller has to ask for it.
  FILE_DISPOSITION_INFO dispose{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

int Win32Calls::Delete(const wchar_t* path) { return ::DeleteFileW(path); }

}  // namespace emldatefix
