// TFolderDialog: the shell's folder browser as a component; returns the chosen folder's path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Forms.h"

namespace emldatefix::win32 {

enum TOption : std::uint8_t {
  ofBrowseForComputer,
  ofBrowseForPrinter,
  ofDontGoBelowDomain,
  ofReturnFSAncestors,
  ofReturnOnlyFSDirs,
  ofStatusText,
};

// A set of TOption, one bit per member (bit 0 first), one byte wide.
class TOptions {
 public:
  constexpr TOptions() = default;
  constexpr TOptions(std::initializer_list<TOption> members) {
    for (const TOption member : members) Include(member);
  }
  constexpr bool Contains(TOption member) const { return (bits_ >> member) & 1u; }
  constexpr void Include(TOption member) {
    bits_ = static_cast<std::uint8_t>(bits_ | (1u << member));
  }
  constexpr bool operator==(const TOptions&) const = default;

 private:
  std::uint8_t bits_ = 0;
};
static_assert(sizeof(TOptions) == 1);

// The shell's browse flags for a set of options.
unsigned BrowseFlags(TOptions options);

class TFolderDialog : public TComponent {
 public:
  // The owner must be a form: its window is the browser's parent.
  explicit TFolderDialog(TComponent* AOwner);

  std::string Directory;  // UTF-8
  std::string Title;      // UTF-8
  bool RootIsDesktop;
  TOptions Options;

  // Shows the browser modally; true when the user confirmed a folder. Directory is then that
  // folder's path, when it has one in the file system.
  bool Execute();

 private:
  static int CALLBACK BrowseCallback(HWND Wnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
};

}  // namespace emldatefix::win32
