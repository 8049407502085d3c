// TFolderDialog and its browser on the offscreen platform: settings, flags, pre-selection, the
// status line, OK and cancel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FolderDialog2.h"
#include "emldatefix/errors.h"
#include "modal_answers.h"
#include "support/temp_folder.h"
#include "emldatefix/texts.h"

namespace emldatefix {
namespace {

using testing::CancelBrowser;
using testing::InBrowser;
using testing::ModalAnswers;
using testing::PickFolder;
using testing::TempFolder;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A folder `name` in `folder`; returns its path.
std::string MakeFolder(const TempFolder& folder, const std::string& name) {
  // Makes missing parents too, so "b/c/d" needs one call, and accepts a folder that is already
  // there.
  std::filesystem::create_directories(folder.PathOf(name));
  return folder.PathOf(name);
}

TEST(FolderDialog, ANewInstanceHasItsDefaultsAndBelongsToItsOwner) {
  auto* owner = new QWidget;
  // The `QPointer` turns null when the dialog is destroyed, which shows below that deleting the
  // owner deletes the dialog.
  QPointer<TFolderDialog> dialog = new TFolderDialog(owner);
  EXPECT_EQ(dialog->Directory, "");
  EXPECT_EQ(dialog->Title, "フォルダーの選択");
  EXPECT_FALSE(dialog->RootIsDesktop);
  EXPECT_EQ(dialog->Options, TOptions{ofStatusText});
  EXPECT_EQ(BrowseFlags(dialog->Options), 0x0004u);
  delete owner;
  EXPECT_TRUE(dialog.isNull());
}

// The bits of the set and the shell's flags are numbered differently, so each option is checked
// alone before the combinations. Flags are joined with OR: 0x0001 and 0x0004 give 0x0005, and all
// six give 0x300F.
TEST(FolderDialog, OptionsMapOntoTheShellFlags) {
  struct Case {
    TOptions options;
    std::uint8_t bits;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {{}, 0x00, 0x0000},
      {{ofBrowseForComputer}, 0x01, 0x1000},
      {{ofBrowseForPrinter}, 0x02, 0x2000},
      {{ofDontGoBelowDomain}, 0x04, 0x0002},
      {{ofReturnFSAncestors}, 0x08, 0x0008},
      {{ofReturnOnlyFSDirs}, 0x10, 0x0001},
      {{ofStatusText}, 0x20, 0x0004},
      {{ofReturnOnlyFSDirs, ofStatusText}, 0x30, 0x0005},
      {{ofBrowseForComputer, ofBrowseForPrinter, ofDontGoBelowDomain, ofReturnFSAncestors,
        ofReturnOnlyFSDirs, ofStatusText},
       0x3F,
       0x300F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.options.Bits(), c.bits);
    EXPECT_EQ(BrowseFlags(c.options), c.flags) << "options 0x" << std::hex << int{c.bits};
  }
}

// An owner of the wrong class and no owner at all must fail alike, and before a browser opens.
TEST(FolderDialog, AnOwnerThatIsNotAWindowFailsWithAnInvalidCast) {
  QObject not_a_window;
  TFolderDialog owned(&not_a_window);
  TFolderDialog unowned(nullptr);
  for (TFolderDialog* dialog : {&owned, &unowned}) {
    ModalAnswers answers({});  // nothing may open
    try {
      dialog->Execute();
      ADD_FAILURE() << "Execute returned";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "無効なクラス型キャスト");
      // The error box shows the message with a full stop added, which `what()` itself does not
      // have.
      EXPECT_EQ(ErrorBoxText(error.what()), "無効なクラス型キャスト.");
    }
  }
}

TEST(FolderDialog, TheBrowserShowsTitleCaptionAndButtonsCentredOnTheScreen) {
  QWidget owner;
  TFolderDialog dialog(&owner);
  dialog.Title = "*.emlを入れたフォルダの選択";
  // The answer is set up before `Execute`, which does not return until the browser is closed. The
  // checks therefore run inside that call.
  ModalAnswers answers({InBrowser([&owner](FolderBrowser& browser) {
    EXPECT_EQ(browser.windowTitle(), "フォルダーの参照");
    EXPECT_EQ(browser.parentWidget(), &owner);
    bool title_shown = false;
    // The title has no accessor, so it is looked for among all labels of the browser.
    for (const QLabel* label : browser.findChildren<QLabel*>()) {
      title_shown = title_shown || label->text() == "*.emlを入れたフォルダの選択";
    }
    EXPECT_TRUE(title_shown);
    EXPECT_EQ(browser.OkButton()->text(), "OK");
    EXPECT_EQ(browser.CancelButton()->text(), "キャンセル");
    EXPECT_TRUE(browser.OkButton()->isDefault());
    EXPECT_EQ(browser.focusWidget(), browser.Tree());
    // Not over its owner, which is not on screen yet.
    EXPECT_TRUE(testing::CentredOnPrimaryScreen(browser))
        << browser.frameGeometry().x() << "," << browser.frameGeometry().y();
    browser.close();  // the close box
  })});
  EXPECT_FALSE(dialog.Execute());
  // Shows that the answer ran; otherwise its checks could be skipped without a failure.
  EXPECT_EQ(answers.answered(), 1u);
  // The browser was a child of the owner while open, and must not be left behind there.
  EXPECT_EQ(owner.findChildren<FolderBrowser*>().size(), 0);
}

// Opens the browser from the desktop with `directory` as the dialog's directory, has `look` look
// at it, and cancels it: the dialog's directory stays as it was.
void BrowseAndCancel(const std::string& directory,
                     const std::function<void(FolderBrowser& browser)>& look) {
  QWidget owner;
  TFolderDialog dialog(&owner);
  // The roots then include "/", so a temporary folder can be reached from them.
  dialog.RootIsDesktop = true;
  dialog.Directory = directory;
  ModalAnswers answers({InBrowser([&look](FolderBrowser& browser) {
    look(browser);
    browser.CancelButton()->click();
  })});
  EXPECT_FALSE(dialog.Execute()) << directory;
  EXPECT_EQ(dialog.Directory, directory);
  EXPECT_EQ(answers.answered(), 1u) << directory;
}

TEST(FolderDialog, PreselectsAnExistingFolderOnly) {
  TempFolder folder;
  // Enough siblings that the pre-selected folder is out of view unless scrolled to.
  for (int i = 0; i < 60; ++i) {
    // Appended, not "f" + ...: GCC 12 at -O3 warns about operator+'s insert (-Wrestrict).
    std::string name = "f";
    // Three digits throughout, f100 to f159, so sorting by name and by number agree and f155
    // stands near the end.
    name += std::to_string(100 + i);
    MakeFolder(folder, name);
  }
  // The loop has already made this folder; the call just returns its path.
  const std::string wanted = MakeFolder(folder, "f155");
  struct Case {
    std::string directory;
    std::string selected;
  };
  // A "/" at the end is accepted but is not part of the selected path. A missing folder, a file
  // and an empty directory each leave nothing selected, and OK disabled.
  const Case cases[] = {
      {wanted, wanted},
      {folder.PathOf("f155") + "/", wanted},
      {folder.PathOf("missing"), ""},
      {folder.Write("note.eml", "x"), ""},  // a file, not a folder
      {"", ""},
  };
  for (const Case& c : cases) {
    BrowseAndCancel(c.directory, [&c](FolderBrowser& browser) {
      EXPECT_EQ(browser.SelectedFolder(), c.selected) << c.directory;
      // Empty even where a folder is pre-selected and the status line is on by default:
      // pre-selection alone does not write to it.
      EXPECT_EQ(browser.StatusText(), "") << c.directory;
      EXPECT_EQ(browser.OkButton()->isEnabled(), !c.selected.empty()) << c.directory;
      if (!c.selected.empty()) {
        QTreeView* tree = browser.Tree();
        // `visualRect` is in the coordinates of the viewport, so the row has to lie wholly inside
        // the visible part.
        EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())))
            << "the pre-selected folder is out of view";
      }
    });
  }
}

// A name that is valid UTF-8 is shown unchanged, backslashes included. One bad byte switches the
// whole name to escapes: each byte outside a valid character becomes a backslash and three octal
// digits, so 0xFF is \377, and each backslash is doubled. Valid characters beside a bad byte stay
// readable, as in the last case.
TEST(FolderDialog, ANameThatIsNotUtf8IsShownEscapedAsLsShowsIt) {
  struct Case {
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      {"mail", "mail"},
      {"受信箱", "受信箱"},
      {"a\\b", "a\\b"},  // UTF-8: as it is
      {"bad\xef\xbf\xbd", "bad\uFFFD"},
      {"bad\xff", "bad\\377"},
      {"a\\b\xff", "a\\\\b\\377"},                   // then a backslash is doubled
      {"受信\xe7\xae", "受信\\347\\256"},            // a character cut short
      {"\xc0\xaf", "\\300\\257"},                    // an overlong "/"
      {"\xed\xa0\x80", "\\355\\240\\200"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},  // above U+10FFFF
      {"\x80\xe6\x97\xa5", "\\200日"},               // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayName(QByteArray::fromStdString(c.bytes)), c.shown) << c.bytes;
  }
}

// Both names would look the same after a lossy conversion, so choosing by the converted text could
// return the wrong folder. The test walks the tree by keyboard and compares the path returned byte
// for byte.
TEST(FolderDialog, FoldersWhoseNamesAreNotUtf8AreListedAndChosenAsTheirBytes) {
  // "bad" 0xFF, and "bad" U+FFFD, which is what a lossy conversion makes of the first.
  TempFolder folder;
  const std::string invalid = MakeFolder(folder, "bad\xff");
  const std::string replacement = MakeFolder(folder, "bad\xef\xbf\xbd");
  const std::string below = MakeFolder(folder, "bad\xff/in\xfe");
  struct Case {
    std::vector<Qt::Key> keys;  // from the folder, pre-selected
    std::string chosen;
    QString status;
  };
  // Right opens the current folder and Down moves to the next visible row. From the pre-selected
  // parent, Right and Down reach the first child, the one with 0xFF; another Down reaches its
  // sibling. In the last case a second Right opens the first child, so Down enters it.
  const Case cases[] = {
      {{Qt::Key_Right, Qt::Key_Down}, invalid, Q(folder.path()) + "/bad\\377"},
      {{Qt::Key_Right, Qt::Key_Down, Qt::Key_Down}, replacement, Q(folder.path()) + "/bad\uFFFD"},
      {{Qt::Key_Right, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down},
       below,
       Q(folder.path()) + "/bad\\377/in\\376"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    QWidget owner;
    TFolderDialog dialog(&owner);
    dialog.RootIsDesktop = true;
    dialog.Directory = folder.path();
    QStringList listed;
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
      QTreeView* tree = browser.Tree();
      for (const Qt::Key key : c.keys) QTest::keyClick(tree, key);
      const QModelIndex parent = tree->currentIndex().parent();
      // Lists all the rows beside the chosen one, to show that each folder has its own entry and
      // escaped name.
      for (int row = 0; row < tree->model()->rowCount(parent); ++row)
        listed << tree->model()->index(row, 0, parent).data().toString();
      EXPECT_EQ(browser.StatusText(), c.status);
      EXPECT_TRUE(browser.OkButton()->isEnabled());
      // Enter in the tree confirms like OK, so `Execute` returns true.
      QTest::keyClick(tree, Qt::Key_Return);
    })});
    EXPECT_TRUE(dialog.Execute());
    // The directory holds the raw bytes of the name, while the status line showed them escaped.
    EXPECT_EQ(dialog.Directory, c.chosen);
    EXPECT_EQ(listed,
              c.chosen == below ? QStringList{"in\\376"} : QStringList({"bad\\377", "bad\uFFFD"}));
  }
}

TEST(FolderDialog, APathThatIsNotUtf8IsPreselectedExactlyOrNotAtAll) {
  TempFolder folder;
  const std::string invalid = MakeFolder(folder, "bad\xff");
  const std::string replacement = MakeFolder(folder, "bad\xef\xbf\xbd");
  const std::string below = MakeFolder(folder, "bad\xff/in\xfe");
  struct Case {
    std::string directory;
    std::string selected;
  };
  // The first three cases need an exact match of bytes, and ".." is resolved before the folder is
  // selected. In the last two, 0xFE and 0xFF would both turn into U+FFFD, so a lossy comparison
  // would find a folder that was not asked for.
  const Case cases[] = {
      {invalid, invalid},
      {replacement, replacement},
      {below, below},
      {below + "/..", invalid},
      // Names of no folder, whose lossy conversions name one.
      {folder.PathOf("bad\xfe"), ""},
      {folder.PathOf("bad\xff/in\xff"), ""},
  };
  for (const Case& c : cases) {
    BrowseAndCancel(c.directory, [&c](FolderBrowser& browser) {
      EXPECT_EQ(browser.SelectedFolder(), c.selected) << c.directory;
    });
  }
}

// One dialog is run three times, and each run starts from the directory the run before left: `a`
// after the cancel, `b` after Enter, then `deep`.
TEST(FolderDialog, TheStatusLineFollowsTheSelectionCancelKeepsAndOkSetsTheDirectory) {
  TempFolder folder;
  const std::string a = MakeFolder(folder, "a");
  const std::string b = MakeFolder(folder, "b");
  const std::string deep = MakeFolder(folder, "b/c/d");
  QWidget owner;
  TFolderDialog dialog(&owner);
  dialog.Directory = a;
  dialog.Options = {ofReturnOnlyFSDirs, ofStatusText};
  dialog.RootIsDesktop = true;
  {
    // Each run has a block of its own, so its answers are gone before the next ones are set up.
    ModalAnswers cancelled({InBrowser([&](FolderBrowser& browser) {
      for (const std::string& path : {b, deep, a}) {
        // `deep` lies two levels below `b`, so selecting it must also work through folders that
        // have not been opened in the tree.
        ASSERT_TRUE(browser.SelectFolder(path));
        EXPECT_EQ(browser.StatusText(), Q(path));
      }
      browser.CancelButton()->click();
    })});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.Directory, a);
  }
  {
    // From the keyboard: Down moves from a to b, Enter confirms.
    ModalAnswers confirmed({InBrowser([&](FolderBrowser& browser) {
      EXPECT_EQ(browser.SelectedFolder(), a);
      QTest::keyClick(browser.Tree(), Qt::Key_Down);
      EXPECT_EQ(browser.StatusText(), Q(b));
      QTest::keyClick(browser.Tree(), Qt::Key_Return);
    })});
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Directory, b);
  }
  {
    // The directory is `b` at this point, so the result shows that the picked folder replaces it.
    ModalAnswers picked({PickFolder(deep)});
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Directory, deep);
  }
}

TEST(FolderDialog, TheStatusLineIsShownOnlyWithStatusText) {
  TempFolder folder;
  const std::string a = MakeFolder(folder, "a");
  for (const TOptions options : {TOptions{}, TOptions{ofStatusText}}) {
    QWidget owner;
    TFolderDialog dialog(&owner);
    dialog.Options = options;
    dialog.RootIsDesktop = true;
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
      ASSERT_TRUE(browser.SelectFolder(a));
      const bool shown = options.Contains(ofStatusText);
      // Without the option the text itself stays empty; the line is not merely hidden.
      EXPECT_EQ(browser.StatusText(), shown ? Q(a) : QString());
      bool visible = false;
      // Checks what the user sees as well: a label must both hold the path and be visible.
      for (const QLabel* label : browser.findChildren<QLabel*>()) {
        visible = visible || (label->isVisible() && label->text() == Q(a));
      }
      EXPECT_EQ(visible, shown);
      browser.CancelButton()->click();
    })});
    dialog.Execute();
  }
}

// The option decides whether OK depends on the folder still being there. Both rounds pre-select
// `gone` while it exists, so OK starts enabled in each.
TEST(FolderDialog, OnlyFileSystemFoldersAllowsOkOnlyOnAnExistingFolder) {
  TempFolder folder;
  const std::string kept = MakeFolder(folder, "kept");
  const std::string gone = MakeFolder(folder, "gone");
  for (const bool only_fs_dirs : {true, false}) {
    // The round before removed the folder, so it has to be made again.
    std::filesystem::create_directories(gone);
    QWidget owner;
    TFolderDialog dialog(&owner);
    dialog.RootIsDesktop = true;
    dialog.Directory = gone;
    dialog.Options = only_fs_dirs ? TOptions{ofReturnOnlyFSDirs} : TOptions{};
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
      EXPECT_TRUE(browser.OkButton()->isEnabled());
      std::filesystem::remove(gone);  // the folder disappears while the browser is open
      // Moving to another folder first makes the return to `gone` a real change of selection, at
      // which OK is decided anew.
      ASSERT_TRUE(browser.SelectFolder(kept));
      EXPECT_TRUE(browser.OkButton()->isEnabled());
      // The tree must still find the removed folder, or there would be nothing to check OK
      // against.
      ASSERT_TRUE(browser.SelectFolder(gone));
      // With `ofReturnOnlyFSDirs` OK is now disabled; without it, OK stays enabled on the missing
      // folder.
      EXPECT_EQ(browser.OkButton()->isEnabled(), !only_fs_dirs);
      browser.CancelButton()->click();
    })});
    dialog.Execute();
    EXPECT_EQ(answers.answered(), 1u);
  }
}

// The user's places depend on the environment, so the test puts a temporary home in place of the
// real one and restores it before looking at the volumes.
TEST(FolderDialog, TheRootIsTheUsersPlacesOrTheMountedVolumes) {
  TempFolder home;
  const QByteArray saved_home = qgetenv("HOME");
  const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path()));
  // Points to a folder that is not created, so the settings of whoever runs the test play no part.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.PathOf(".config")));
  auto paths = [](const std::vector<FolderRoot>& roots) {
    QStringList list;
    for (const FolderRoot& root : roots) list << root.path;
    return list;
  };
  // Compared as a list, so the order counts: home comes first and "/" last. There is no Desktop
  // folder yet, so none is offered; once made, it stands between the two.
  EXPECT_EQ(paths(BrowserRoots(true)), QStringList({Q(home.path()), "/"}));
  const std::string desktop = MakeFolder(home, "Desktop");
  EXPECT_EQ(paths(BrowserRoots(true)), QStringList({Q(home.path()), Q(desktop), "/"}));

  // A folder below home is reached through the home folder rather than through "/".
  const std::string mail = MakeFolder(home, "mail");
  {
    QWidget owner;
    TFolderDialog dialog(&owner);
    dialog.RootIsDesktop = true;
    dialog.Directory = mail;
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
      const QModelIndex selected = browser.Tree()->currentIndex();
      // The parent of the selected row must be the first root, the home folder. The next check
      // shows that it is a root, since it has no parent itself.
      EXPECT_EQ(selected.parent().row(), 0);
      EXPECT_FALSE(selected.parent().parent().isValid());
      browser.CancelButton()->click();
    })});
    dialog.Execute();
  }
  qputenv("HOME", saved_home);
  // `qgetenv` returns a null array for a variable that was not set. Such a variable is removed
  // again, as setting it to an empty value would not be the same.
  if (saved_config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", saved_config);
  }

  // Which volumes are mounted depends on the machine, so the checks ask just for "/" and that each
  // entry is an existing folder.
  const std::vector<FolderRoot> volumes = BrowserRoots(false);
  EXPECT_TRUE(paths(volumes).contains("/"));
  for (const FolderRoot& volume : volumes) {
    EXPECT_TRUE(std::filesystem::is_directory(volume.path.toStdString()))
        << volume.path.toStdString();
  }
}

}  // namespace
}  // namespace emldatefix
