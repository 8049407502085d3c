// What the Windows host layer also gives: the conversion between the engine's UTF-8 and the UTF-16
// of the wide Windows functions, and a seam of its own, through which a test can watch or fail the
// calls that keep an original, make a replacement durable and put it in place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host.h"

namespace emldatefix {

// Bytes that are not UTF-8 become U+FFFD, and so does a lone surrogate the other way.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// Windows calls of the host. Each returns what the Windows function returns (nonzero for success)
// and leaves GetLastError() as it sets it. FlushFile is called from the host's flushing threads as
// well, so an override must be safe to call from several threads.
class Win32Calls {
 public:
  virtual ~Win32Calls() = default;
  // FlushFileBuffers of a new file (its HANDLE).
  virtual int FlushFile(void* file);
  // ReplaceFileW of the original by its new file, keeping the original's attributes and security.
  virtual int ReplaceFile(const wchar_t* original, const wchar_t* replacement);
  // CreateHardLinkW: the original's backup under a new name.
  virtual int MakeHardLink(const wchar_t* link, const wchar_t* existing);
};

// A host that makes those calls through `calls`, which must outlive it.
std::unique_ptr<Host> MakeWin32Host(Win32Calls& calls);

}  // namespace emldatefix
