// What the Windows host layer also gives: a seam of its own, through which a test can watch or
// fail the calls that make a replacement, put it in place or drop it, make a file or a folder
// durable and link a file.
#pragma once

// First: windows.h renames ReplaceFile below (to ReplaceFileW), and every user of the class must
// see the same name.
#include "emldatefix/windows_api.h"

#include <memory>

#include "host/host.h"

namespace emldatefix {

// Windows calls of the host: those that make, write, flush, check, put in place and remove a
// replacement, flush a folder and link a file. Each returns what the Windows function returns
// (nonzero for success; a handle, INVALID_HANDLE_VALUE for none) and leaves GetLastError() as it
// sets it. FlushFile is called from the host's flushing threads as well, for several files at
// once, so an override must be safe to call from several threads; every other one only from the
// run's own thread, one call at a time.
class Win32Calls {
 public:
  virtual ~Win32Calls() = default;
  // CreateFileW with CREATE_NEW: a new file for writing, which nobody else may open meanwhile and
  // which its handle may remove.
  virtual HANDLE CreateNew(const wchar_t* path);
  // WriteFile of the bytes of a new file.
  virtual int Write(HANDLE file, const void* data, DWORD size, DWORD* written);
  // FlushFileBuffers of a new file, a copy or a folder.
  virtual int FlushFile(HANDLE file);
  // CreateFileW of what the name `path` names itself, a link not followed, with `access`: to
  // check which file it is before a replacement, to look at it, or to remove it.
  virtual HANDLE OpenItself(const wchar_t* path, DWORD access);
  // ReplaceFileW of the original by its new file, keeping the original's attributes and security.
  virtual int ReplaceFile(const wchar_t* original, const wchar_t* replacement);
  // SetFileInformationByHandle with FileDispositionInfo: the file is removed when its handle
  // closes (a new file that is dropped, a file removed by its identity).
  virtual int Dispose(HANDLE file);
  // DeleteFileW: a dropped new file whose handle is closed already.
  virtual int Delete(const wchar_t* path);
  // CreateHardLinkW: the original under a new name.
  virtual int MakeHardLink(const wchar_t* link, const wchar_t* existing);
};

// A host that makes those calls through `calls`, which must outlive it.
std::unique_ptr<Host> MakeWin32Host(Win32Calls& calls);

}  // namespace emldatefix
