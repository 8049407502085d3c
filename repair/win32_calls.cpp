// The Windows calls of the Windows host, made as they are.
#include "windows_api.h"

#include "host_win32.h"

namespace emldatefix {

int Win32Calls::FlushFile(void* file) { return ::FlushFileBuffers(file); }

int Win32Calls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  // The new file gets the original's attributes, security, creation time and short name.
  return ::ReplaceFileW(original, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

int Win32Calls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  return ::CreateHardLinkW(link, existing, nullptr);
}

}  // namespace emldatefix
