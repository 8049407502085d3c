// TFolderDialog: asks the user for a folder in a modal folder browser of the program's own, the
// Linux counterpart of the Windows shell's. A non-visual component: its owner (the QObject parent)
// frees it.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QStandardItemModel>
#include <QString>
#include <string>
#include <vector>

#include "folder_options.h"

class QLabel;
class QPushButton;
class QStandardItem;
class QTreeView;

namespace emldatefix {

class TFolderDialog : public QObject {
 public:
  // Directory empty, Title "フォルダーの選択", RootIsDesktop false, Options [ofStatusText].
  explicit TFolderDialog(QObject* AOwner);

  // Shows the browser modally over the owner window. True when the user confirmed a folder;
  // Directory is then its path. False when the user cancelled or the browser cannot be built
  // (there is no folder to show at its root); Directory then stays as it was. Raises Error
  // "無効なクラス型キャスト" when the owner is not a window.
  bool Execute();

  std::string Directory;  // the folder to pre-select; after a confirmed Execute, the chosen one
  std::string Title;      // shown above the folder tree (UTF-8)
  bool RootIsDesktop;     // the user's places and the whole file system, or the mounted volumes
  TOptions Options;
};

// Moves a window that has its final size to the middle of the primary screen, whatever the
// pointer's screen.
void CentreOnPrimaryScreen(QWidget& window);

// A window that opens in the middle of the primary screen, as the browser and the boxes open on
// Windows. (Centred as it is shown, before a window manager has given it its frame: off by half
// the frame's height and width, a few pixels.)
template <class Window>
class Centred : public Window {
 public:
  using Window::Window;

 protected:
  void showEvent(QShowEvent* event) override {
    Window::showEvent(event);  // gives the window its final size
    CentreOnPrimaryScreen(*this);
  }
};

// A folder at the top of the browser's tree.
struct FolderRoot {
  QString label;
  QString path;
};

// The top of the tree: with `RootIsDesktop` the home folder, the desktop folder (when it exists
// and differs from home) and "/"; otherwise every mounted volume that is a folder.
std::vector<FolderRoot> BrowserRoots(bool RootIsDesktop);

// A folder's name or path as the browser shows it: as it is when it is UTF-8; otherwise as
// `ls --escape` shows it, each byte that is no part of a UTF-8 character as \ooo and a backslash
// as \\ ("bad\377" for the bytes "bad" 0xFF), so that it cannot look like the name that a
// lossy conversion would give (U+FFFD in place of the byte).
QString DisplayName(const QByteArray& bytes);

// The browser dialog: "フォルダーの参照", the title, a tree of folders read from disk as it is
// opened, a status line, "OK" and "キャンセル". The tree has the keyboard focus; Enter confirms.
class FolderBrowser : public Centred<QDialog> {
 public:
  FolderBrowser(QWidget* parent, const QString& title, const std::vector<FolderRoot>& roots,
                TOptions options);

  // Selects the folder `path` (its bytes, absolute or relative to the working folder), opening
  // the folders above it and scrolling it into view. False, with the selection unchanged, when no
  // folder of the tree leads to it.
  bool SelectFolder(const std::string& path);
  // The path of the selected folder, its bytes; empty when nothing is selected.
  std::string SelectedFolder() const;
  // The status line's text; shown only with ofStatusText.
  QString StatusText() const;
  void SetStatusText(const QString& text);
  // Whether "OK" may be pressed now.
  bool CanConfirm() const;
  QTreeView* Tree() const { return tree_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QStandardItem* AddFolder(QStandardItem* parent, const QString& label, const QByteArray& path);
  void ListSubfolders(QStandardItem* item);
  void SelectionChanged();

  TOptions options_;
  QStandardItemModel model_;
  QTreeView* tree_;
  QLabel* status_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace emldatefix
