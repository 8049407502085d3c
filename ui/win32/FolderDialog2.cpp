/*
 * Shows the shell's folder browser over the owner's window and stores the confirmed folder's path
 * as UTF-8. Execute passes its own object to the shell as the callback's data. While
 * SHBrowseForFolderW is still running, BrowseCallback reads Directory through that pointer to
 * pre-select a folder, and sends the selected item's path to the status line.
 */
#include "FolderDialog2.h"

#include <shlobj.h>

#include "emldatefix/repair_folder.h"
#include "emldatefix/utf16.h"

namespace emldatefix::win32 {

namespace {

// The shared flag table agrees with the shell's own constants.
static_assert(BrowseFlags({ofBrowseForComputer}) == BIF_BROWSEFORCOMPUTER &&
              BrowseFlags({ofBrowseForPrinter}) == BIF_BROWSEFORPRINTER &&
              BrowseFlags({ofDontGoBelowDomain}) == BIF_DONTGOBELOWDOMAIN &&
              BrowseFlags({ofReturnFSAncestors}) == BIF_RETURNFSANCESTORS &&
              BrowseFlags({ofReturnOnlyFSDirs}) == BIF_RETURNONLYFSDIRS &&
              BrowseFlags({ofStatusText}) == BIF_STATUSTEXT);

// Gives the shell's allocator back on every way out of Execute.
struct AllocatorRelease {
  IMalloc* allocator;
  ~AllocatorRelease() { allocator->Release(); }
};

}  // namespace

TFolderDialog::TFolderDialog(TComponent* AOwner)
    : TComponent(AOwner), Title("フォルダーの選択"), RootIsDesktop(false) {
  Options.Include(ofStatusText);
}

bool TFolderDialog::Execute() {
  // The cast gives null both for a missing owner and for one without a window. Either raises an
  // error, so it is not taken for a cancelled dialog.
  auto* owner = dynamic_cast<TWinControl*>(Owner());
  if (owner == nullptr) throw Error("無効なクラス型キャスト");
  const HWND parent = owner->Handle();
  bool Result = false;
  IMalloc* allocator = nullptr;
  if (FAILED(::SHGetMalloc(&allocator)) || allocator == nullptr) return false;
  // Destroyed at return, after the Free calls below, which still need the allocator.
  const AllocatorRelease release{allocator};
  auto* buffer = static_cast<wchar_t*>(allocator->Alloc(MAX_PATH * sizeof(wchar_t)));
  if (buffer == nullptr) return false;
  LPITEMIDLIST drives = nullptr;
  if (::SHGetSpecialFolderLocation(parent, CSIDL_DRIVES, &drives) < 0) {
    allocator->Free(buffer);
    return false;
  }
  const std::wstring title = WideFromUtf8(Title);
  BROWSEINFOW info{};
  info.hwndOwner = parent;
  info.pidlRoot = RootIsDesktop ? nullptr : drives;
  // The buffer serves twice: the shell writes the display name here, then SHGetPathFromIDListW
  // overwrites it with the path. Both expect room for MAX_PATH characters.
  info.pszDisplayName = buffer;
  info.lpszTitle = title.c_str();
  info.ulFlags = BrowseFlags(Options);
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(this);
  if (LPITEMIDLIST chosen = ::SHBrowseForFolderW(&info)) {
    Result = true;
    if (::SHGetPathFromIDListW(chosen, buffer)) Directory = Utf8FromWide(buffer);
    allocator->Free(chosen);
  }
  allocator->Free(drives);
  allocator->Free(buffer);
  return Result;
}

int CALLBACK TFolderDialog::BrowseCallback(HWND Wnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  const auto* dialog = reinterpret_cast<const TFolderDialog*>(lpData);
  // Zeroed, so an item without a file system path gives an empty status line.
  wchar_t text[512] = {};
  if (uMsg == BFFM_INITIALIZED) {
    const std::wstring directory = WideFromUtf8(dialog->Directory);
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept a path
    // that does not exist.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SendMessageW(Wnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(directory.c_str()));
    }
  } else if (uMsg == BFFM_SELCHANGED) {
    ::SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(lParam), text);
  }
  ::SendMessageW(Wnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(text));
  return 0;
}

}  // namespace emldatefix::win32
