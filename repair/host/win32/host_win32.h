// The Windows host over a seam of its own: every Windows call it makes on a file, a folder or a
// handle goes through Win32Calls, so that a test can make any one of them fail, or watch the order
// in which they are made, while the host itself runs unchanged on a real folder.
#pragma once

// First: windows.h renames ReplaceFile below (to ReplaceFileW), and every user of the class must
// see the same name.
#include "emldatefix/windows_api.h"

#include <memory>

#include "host/host.h"

namespace emldatefix {

// The Windows calls themselves. Each returns what the Windows function returns (nonzero for
// success; a handle, INVALID_HANDLE_VALUE for none; a length, 0 for a failure) and leaves
// GetLastError() as it sets it. Those marked "any thread" are made from the run's threads as well
// (see run_threads.h: messages are opened, read and closed ahead of the run, the folders of a walk
// opened and listed ahead of it, new files flushed), several at a time, so an override of them
// must be safe to call from several threads; every other one is made from the run's own thread
// only, one call at a time.
class Win32Calls {
 public:
  Win32Calls() = default;
  Win32Calls(const Win32Calls&) = delete;
  Win32Calls& operator=(const Win32Calls&) = delete;
  virtual ~Win32Calls() = default;

  // CreateFileW of a message, to read it from start to end: others may read it meanwhile, but not
  // change, rename or remove it. Any thread.
  virtual HANDLE OpenToRead(const wchar_t* path);
  // CreateFileW of a folder, to hold it: it is read and listed through the handle, which lets
  // others read and add to it, but not move, rename or remove it. `flags` is 0, or
  // FILE_FLAG_OPEN_REPARSE_POINT where a link is not to be followed. Any thread.
  virtual HANDLE OpenFolder(const wchar_t* path, DWORD flags);
  // CreateFileW of a folder for writing, sharing everything: to flush its names.
  virtual HANDLE OpenFolderToFlush(const wchar_t* path);
  // CreateFileW with CREATE_NEW: a new file for writing, which nobody else may open meanwhile and
  // which its handle may remove.
  virtual HANDLE CreateNew(const wchar_t* path);
  // CreateFileW of what the name `path` names itself, a link not followed, with `access`: to
  // check which file it is before a replacement, to look at it, or to remove it. Any thread.
  virtual HANDLE OpenItself(const wchar_t* path, DWORD access);
  // CloseHandle of any handle above. Any thread.
  virtual int Close(HANDLE handle);

  // ReadFile of a message. Any thread.
  virtual int Read(HANDLE file, void* data, DWORD size, DWORD* read);
  // SetFilePointerEx of a message: to read it again from `to` (FILE_BEGIN).
  virtual int Seek(HANDLE file, LARGE_INTEGER to);
  // WriteFile of the bytes of a new file.
  virtual int Write(HANDLE file, const void* data, DWORD size, DWORD* written);
  // SetFileTime of a new file: a copy that keeps its original's times. Any thread.
  virtual int SetTimes(HANDLE file, const FILETIME* created, const FILETIME* accessed,
                       const FILETIME* written);
  // FlushFileBuffers of a new file, a copy or a folder. Any thread.
  virtual int FlushFile(HANDLE file);

  // GetFileType: FILE_TYPE_DISK for a file on disk; FILE_TYPE_UNKNOWN with an error for a
  // failure. Any thread.
  virtual DWORD FileType(HANDLE file);
  // GetFileInformationByHandle: attributes, times, volume, index, size and links. Any thread.
  virtual int Information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  // GetFileInformationByHandleEx with FileBasicInfo (attributes, times) and FileStandardInfo
  // (size, links): what Information() tells but the volume, which they do not ask for. Any thread.
  virtual int BasicInformation(HANDLE file, FILE_BASIC_INFO* information);
  virtual int StandardInformation(HANDLE file, FILE_STANDARD_INFO* information);
  // NtQueryInformationFile with FileInternalInformation: the file's index on its volume, as
  // Information() gives it. Given back as a Windows function gives it: nonzero for success, and
  // for a failure 0 with the Windows error number of its status as GetLastError(). Any thread.
  virtual int FileIndex(HANDLE file, LARGE_INTEGER* index);
  // GetFinalPathNameByHandleW with VOLUME_NAME_DOS: the path of what the handle has open, links
  // followed ("\\?\C:\mail\a.eml"). Any thread.
  virtual DWORD FinalPath(HANDLE handle, wchar_t* path, DWORD size);
  // GetFullPathNameW: `path` made whole from the current folder. Any thread.
  virtual DWORD FullPath(const wchar_t* path, wchar_t* full, DWORD size);

  // FindFirstFileExW (the names and attributes only, fetched in large pieces), FindNextFileW and
  // FindClose: a folder's listing. Any thread.
  virtual HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* entry);
  virtual int FindNext(HANDLE find, WIN32_FIND_DATAW* entry);
  virtual int FindClose(HANDLE find);

  // CreateDirectoryW: a folder for backups.
  virtual int MakeFolder(const wchar_t* path);
  // MoveFileExW, written through: a new file under a name no file has; an existing file of that
  // name is never overwritten.
  virtual int Rename(const wchar_t* from, const wchar_t* to);
  // ReplaceFileW of the original by its new file, keeping the original's attributes and security.
  virtual int ReplaceFile(const wchar_t* original, const wchar_t* replacement);
  // CreateHardLinkW: the original under a new name.
  virtual int MakeHardLink(const wchar_t* link, const wchar_t* existing);
  // SetFileInformationByHandle with FileDispositionInfo: the file is removed when its handle
  // closes (a new file that is dropped, a file removed by its identity). Any thread: the new files
  // a run drops on its way out are removed on its threads.
  virtual int Dispose(HANDLE file);
  // DeleteFileW: a dropped new file whose handle is closed already. Any thread.
  virtual int Delete(const wchar_t* path);
};

// A host that makes those calls through `calls`, which must outlive it.
std::unique_ptr<Host> MakeWin32Host(Win32Calls& calls);

}  // namespace emldatefix
