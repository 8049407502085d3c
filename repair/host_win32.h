// What the Windows host layer also gives: a seam of its own, through which a test can watch or
// fail the calls that make a file or a folder durable, put a replacement in place and link a file.
#pragma once

#include <memory>

#include "host.h"

namespace emldatefix {

// Windows calls of the host. Each returns what the Windows function returns (nonzero for success)
// and leaves GetLastError() as it sets it. FlushFile is called from the host's flushing threads as
// well, so an override must be safe to call from several threads.
class Win32Calls {
 public:
  virtual ~Win32Calls() = default;
  // FlushFileBuffers of a new file, a copy or a folder (its HANDLE).
  virtual int FlushFile(void* file);
  // ReplaceFileW of the original by its new file, keeping the original's attributes and security.
  virtual int ReplaceFile(const wchar_t* original, const wchar_t* replacement);
  // CreateHardLinkW: the original under a new name.
  virtual int MakeHardLink(const wchar_t* link, const wchar_t* existing);
};

// A host that makes those calls through `calls`, which must outlive it.
std::unique_ptr<Host> MakeWin32Host(Win32Calls& calls);

}  // namespace emldatefix
