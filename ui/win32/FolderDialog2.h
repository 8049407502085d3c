// TFolderDialog: the shell's folder browser as a component; returns the chosen folder's path.
#pragma once

#include <string>

#include "Forms.h"
#include "folder_options.h"

namespace emldatefix::win32 {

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
