// The main window end to end: its settings, and its creation step with the browser and the boxes
// answered the way a user would answer them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "Unit1.h"
#include "modal_answers.h"
#include "process.h"
#include "emldatefix/repair_folder.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::CancelBrowser;
using testing::CentredOnPrimaryScreen;
using testing::InBrowser;
using testing::Message;
using testing::ModalAnswers;
using testing::PickFolder;
using testing::TempFolder;

const std::string kOld = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
const std::string kNew = Message("Date: Thu, 01 Jan 1998 12:34:56 +0900");

// What a message box showed.
struct Box {
  QString name;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool ok_is_default = false;
  bool ok_is_escape = false;
  bool centred = false;          // on the primary screen
  bool busy_cursor = false;      // an override cursor was still set when the box showed
  bool progress_window = false;  // a progress window still existed when the box showed
};

// The program's progress windows, shown or not.
QList<QProgressDialog*> ProgressWindows() {
  QList<QProgressDialog*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<QProgressDialog*>(widget)) windows << window;
  return windows;
}

enum class Dismiss { kEnter, kEscape, kCloseBox };

// Reads the message box into `seen`, then dismisses it.
ModalAnswers::Answer ReadBox(Box& seen, Dismiss dismiss = Dismiss::kEnter) {
  return [&seen, dismiss](QWidget* window) {
    auto* box = dynamic_cast<QMessageBox*>(window);
    ASSERT_NE(box, nullptr) << "expected a message box, got "
                            << window->windowTitle().toStdString();
    seen.name = box->objectName();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (const QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    seen.centred = CentredOnPrimaryScreen(*box);
    seen.busy_cursor = QApplication::overrideCursor() != nullptr;
    seen.progress_window = !ProgressWindows().isEmpty();
    if (!box->buttons().isEmpty()) {
      seen.ok_is_default = box->defaultButton() == box->buttons().first();
      seen.ok_is_escape = box->escapeButton() == box->buttons().first();
    }
    switch (dismiss) {
      case Dismiss::kEnter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
      case Dismiss::kEscape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
      case Dismiss::kCloseBox:
        box->close();
        break;
    }
  };
}

// Runs the application's event loop as the program does after building its window; returns its
// status. A waiting quit request ends it at once with 0; without one, it is ended with 2 after a
// second, far longer than the first round of the loop takes.
int RunEventLoop() {
  QObject sentinel;
  QTimer::singleShot(1000, &sentinel, [] { QCoreApplication::exit(2); });
  return QApplication::exec();
}

bool QuitRequested() { return RunEventLoop() == 0; }

TEST(Form, TheWindowHasItsSettings) {
  ModalAnswers answers({CancelBrowser(), [](QWidget* window) { window->close(); }});
  TForm1 form;
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(form.pos(), QPoint(263, 176));
  EXPECT_EQ(form.size(), QSize(112, 134));
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.backgroundRole(), QPalette::Button);
  EXPECT_TRUE(form.children().contains(form.FolderDialog1));
  EXPECT_TRUE(form.findChildren<QWidget*>().isEmpty()) << "the window has no controls";
  EXPECT_EQ(form.font().families().value(0), "ＭＳ Ｐゴシック");
  EXPECT_EQ(form.font().pixelSize(), 12);
  EXPECT_TRUE(QFontMetrics(form.font()).inFontUcs4(U'修')) << "no Japanese font resolved";

  EXPECT_EQ(form.FolderDialog1->Title, "*.emlを入れたフォルダの選択");
  EXPECT_TRUE(form.FolderDialog1->RootIsDesktop);
  EXPECT_EQ(BrowseFlags(form.FolderDialog1->Options), 0x0005u);
  EXPECT_EQ(form.FolderDialog1->Directory, "");
}

TEST(Form, CancelReportsNoFileAndEnds) {
  Box report;
  ModalAnswers answers({CancelBrowser(), ReadBox(report)});
  TForm1 form;
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(answers.answered(), 2u);
  EXPECT_EQ(report.name, "reportBox");
  EXPECT_EQ(report.text, "0個のファイルを修正しました.");
  EXPECT_EQ(report.title, "qt_tests");
  EXPECT_EQ(report.title, ApplicationTitleText());
  EXPECT_EQ(report.icon, QMessageBox::NoIcon);
  EXPECT_EQ(report.buttons, QStringList{"OK"});
  EXPECT_TRUE(report.ok_is_default);
  EXPECT_TRUE(report.ok_is_escape);
  EXPECT_TRUE(report.centred);
  EXPECT_FALSE(report.busy_cursor);
  EXPECT_FALSE(report.progress_window);
  EXPECT_EQ(form.RepairedCount, 0);
}

TEST(Form, ARunEndsWithTheReportOrStaysWithTheErrorBox) {
  struct File {
    std::string name;
    std::string bytes;
    mode_t mode = 0644;
  };
  struct Case {
    std::vector<File> files;
    Dismiss dismiss;
    QString box;
    QString text;
    std::vector<std::string> repaired;    // files that read kNew afterwards
    std::vector<std::string> unrepaired;  // files that still read kOld
  };
  const Case cases[] = {
      {{{"a.eml", kOld}, {"b.eml", kNew}, {"c.EML", kOld}},
       Dismiss::kEnter,
       "reportBox",
       "2個のファイルを修正しました.",
       {"a.eml", "c.EML"},
       {}},
      {{{"a.eml", kOld}, {"b.txt", kOld}},
       Dismiss::kEscape,
       "reportBox",
       "1個のファイルを修正しました.",
       {"a.eml"},
       {"b.txt"}},
      {{{"only.eml", ""}, {"other.txt", kOld}},
       Dismiss::kEnter,
       "errorBox",
       "リストのインデックスが範囲を超えています (0)",
       {},
       {"other.txt"}},
      {{{"a.eml", kOld}, {"b.eml", kOld, 0444}, {"c.eml", kOld}},
       Dismiss::kCloseBox,
       "errorBox",
       "ファイルへのアクセスが拒否されました.",
       {"a.eml"},
       {"b.eml", "c.eml"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (const File& file : c.files)
      ::chmod(folder.Write(file.name, file.bytes).c_str(), file.mode);
    Box seen;
    ModalAnswers answers({PickFolder(folder.path()), ReadBox(seen, c.dismiss)});
    TForm1 form;
    const bool is_report = c.box == "reportBox";
    EXPECT_EQ(QuitRequested(), is_report) << c.text.toStdString();
    EXPECT_EQ(answers.answered(), 2u);
    EXPECT_EQ(seen.name, c.box);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.title, "qt_tests");
    EXPECT_EQ(seen.icon, is_report ? QMessageBox::NoIcon : QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_TRUE(seen.centred);
    EXPECT_FALSE(seen.busy_cursor) << "the busy cursor outlasted the run";
    EXPECT_FALSE(seen.progress_window);
    EXPECT_EQ(form.FolderDialog1->Directory, folder.path());
    for (const std::string& name : c.repaired) EXPECT_EQ(folder.Read(name), kNew) << name;
    for (const std::string& name : c.unrepaired) EXPECT_EQ(folder.Read(name), kOld) << name;
    if (!is_report) {
      // The window stays after an error; closing it ends the program with status 0.
      form.show();
      QTimer::singleShot(0, &form, &QWidget::close);
      EXPECT_EQ(RunEventLoop(), 0);
    }
  }
}

TEST(Form, StartedWithAFolderTheBrowserOpensWithItSelected) {
  // What a file manager's "Open with" does: the program started with a folder. The browser opens
  // with it selected and the status line empty; the status line shows its path once the user has
  // moved the selection (away and back); OK repairs it. Anything that names no folder selects
  // nothing, as a new browser selects nothing.
  TempFolder root;
  std::filesystem::create_directories(root.PathOf("deep/mail"));
  const std::string mail = root.PathOf("deep/mail");
  std::filesystem::create_directories(root.PathOf("deep/other"));
  const std::string note = root.Write("note.eml", kOld);
  struct Case {
    std::string argument;
    bool selected;  // the browser opens with `mail` selected
  };
  const Case cases[] = {
      {mail, true},       {"deep/mail", true},  // relative to the working folder
      {mail + "/", true}, {note, false},       {root.PathOf("missing"), false}, {"", false},
  };
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    root.Write("deep/mail/a.eml", kOld);
    QString status_at_open;
    QString status_after_moving;
    bool ok_enabled = false;
    Box report;
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
                            EXPECT_EQ(browser.SelectedFolder(), c.selected ? mail : "");
                            status_at_open = browser.StatusText();
                            ok_enabled = browser.OkButton()->isEnabled();
                            if (!c.selected) {
                              browser.CancelButton()->click();
                              return;
                            }
                            QTest::keyClick(browser.Tree(), Qt::Key_Up);
                            QTest::keyClick(browser.Tree(), Qt::Key_Down);
                            status_after_moving = browser.StatusText();
                            QTest::keyClick(browser.Tree(), Qt::Key_Return);
                          }),
                          ReadBox(report)});
    TForm1 form(nullptr, c.argument);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(status_at_open, "");
    EXPECT_EQ(ok_enabled, c.selected);
    EXPECT_EQ(report.text,
              c.selected ? "1個のファイルを修正しました." : "0個のファイルを修正しました.");
    EXPECT_EQ(root.Read("deep/mail/a.eml"), c.selected ? kNew : kOld);
    if (c.selected) {
      EXPECT_EQ(status_after_moving, QString::fromStdString(mail));
      EXPECT_EQ(form.FolderDialog1->Directory, mail);
    }
  }
  EXPECT_EQ(root.Read("note.eml"), kOld);
  std::filesystem::current_path(cwd);
}

TEST(Form, StartedWithAFolderWhoseNameIsNotUtf8ItRepairsThatFolderOrNone) {
  // The argument is taken as its bytes: "bad" 0xFF is never taken for "bad" U+FFFD, which is what
  // a lossy conversion makes of it.
  const std::string invalid = "bad\xff";
  const std::string replacement = "bad\xef\xbf\xbd";
  struct Case {
    std::vector<std::string> folders;
    std::string argument;
    std::string repaired;  // "": the browser selects nothing, and is cancelled
  };
  const Case cases[] = {
      {{invalid, replacement}, invalid, invalid},
      {{invalid, replacement}, replacement, replacement},
      {{invalid}, invalid, invalid},
      {{invalid, replacement}, invalid + "/", invalid},
      {{replacement}, "bad\xfe", ""},
      {{replacement}, invalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argument));
    TempFolder root;
    for (const std::string& name : c.folders) {
      std::filesystem::create_directories(root.PathOf(name));
      root.Write(name + "/a.eml", kOld);
    }
    const std::string chosen = c.repaired.empty() ? "" : root.PathOf(c.repaired);
    Box report;
    ModalAnswers answers({InBrowser([&](FolderBrowser& browser) {
                            EXPECT_EQ(browser.SelectedFolder(), chosen);
                            if (chosen.empty()) {
                              browser.CancelButton()->click();
                            } else {
                              QTest::keyClick(browser.Tree(), Qt::Key_Return);
                            }
                          }),
                          ReadBox(report)});
    TForm1 form(nullptr, root.PathOf(c.argument));
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(report.text,
              chosen.empty() ? "0個のファイルを修正しました." : "1個のファイルを修正しました.");
    for (const std::string& name : c.folders)
      EXPECT_EQ(root.Read(name + "/a.eml"), name == c.repaired ? kNew : kOld);
    if (!chosen.empty()) {
      EXPECT_EQ(form.FolderDialog1->Directory, chosen);
    }
  }
}

// What a long run showed, seen by a timer that runs whenever the run lets events through. Until
// the progress window shows, the timer holds the run for longer than a second each time; once it
// shows, `act` is given it each time, until it says it is done with it.
struct ProgressSeen {
  std::optional<Qt::CursorShape> cursor;
  QString title;
  QString label;
  int value = -1;
  int maximum = -1;
  QStringList buttons;
  bool centred = false;
  bool modal = false;
};

class ProgressWatcher {
 public:
  // Returns whether it is done with the window.
  using Act = std::function<bool(QProgressDialog& window)>;

  explicit ProgressWatcher(Act act = {}) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(0);
  }
  ~ProgressWatcher() { timer_.stop(); }

  // What the window showed when it first did; empty when it never showed.
  const std::optional<ProgressSeen>& shown() const { return shown_; }
  std::optional<Qt::CursorShape> cursor() const { return cursor_; }

 private:
  void Look() {
    const QCursor* override_cursor = QApplication::overrideCursor();
    if (override_cursor == nullptr) return;  // the run has not started
    cursor_ = override_cursor->shape();
    const QList<QProgressDialog*> windows = ProgressWindows();
    if (windows.isEmpty() || !windows.first()->isVisible()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      return;
    }
    QProgressDialog& window = *windows.first();
    if (!shown_) {
      ProgressSeen seen;
      seen.title = window.windowTitle();
      seen.label = window.labelText();
      seen.value = window.value();
      seen.maximum = window.maximum();
      for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        seen.buttons << button->text();
      seen.centred = CentredOnPrimaryScreen(window);
      seen.modal = window.isModal();
      shown_ = seen;
    }
    // Stopped while it acts: a key sent through the window system lets events through again.
    timer_.stop();
    if (act_ && !act_(window)) timer_.start(0);
  }

  Act act_;
  QTimer timer_;
  std::optional<Qt::CursorShape> cursor_;
  std::optional<ProgressSeen> shown_;
};

// Holds the run for longer than its window's pace, so that the run's next progress report, after
// the next message or during a long one, reaches the window and the watcher.
void HoldForAPeriod() {
  std::this_thread::sleep_for(ProgressPace::kPeriod + std::chrono::milliseconds(10));
}

enum class Action { kCancelButton, kEscape, kCloseBox, kEnter };

// Does to the progress window what a user does. Keys go through the window system, as a
// keyboard's do, to the active window, so that they meet the window's shortcuts before its
// widgets.
void Do(Action action, QProgressDialog& window) {
  if (action == Action::kEscape || action == Action::kEnter) {
    // A window manager makes the window it shows the active one; the offscreen platform does not.
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  switch (action) {
    case Action::kCancelButton:
      window.findChild<QPushButton*>()->click();
      break;
    case Action::kEscape:
      QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
      break;
    case Action::kCloseBox:
      window.close();
      break;
    case Action::kEnter:
      QTest::keyClick(window.windowHandle(), Qt::Key_Return);
      break;
  }
}

// Writes `count` messages to repair, m100.eml, m101.eml, ..., and m100l.eml, a link to m100.eml
// that the run comes to right after it: it puts m100's copy in its place before it reads the
// link, so a message has taken its original's place from the second file on, rather than only
// once the run has its number of copies in flight.
void WriteOldMessages(const TempFolder& folder, int count) {
  for (int i = 0; i < count; ++i) folder.Write("m" + std::to_string(100 + i) + ".eml", kOld);
  std::filesystem::create_symlink("m100.eml", folder.PathOf("m100l.eml"));
}

// How many of the folder's messages read `bytes`; links and the run's new files beside them are
// not counted.
int CountReading(const TempFolder& folder, const std::string& bytes) {
  int count = 0;
  for (const std::string& name : folder.Entries()) {
    if (name.ends_with(".eml") && !std::filesystem::is_symlink(folder.PathOf(name)))
      count += folder.Read(name) == bytes ? 1 : 0;
  }
  return count;
}

TEST(Form, ALongRunShowsTheBusyCursorAndItsProgressUntilTheReport) {
  TempFolder folder;
  const std::vector<std::string> names = {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml", "f.eml"};
  for (std::size_t i = 0; i < names.size(); ++i) folder.Write(names[i], i % 2 == 0 ? kOld : kNew);

  Box report;
  ModalAnswers answers({PickFolder(folder.path()), ReadBox(report)});
  std::optional<TForm1> form;
  {
    const ProgressWatcher watcher;
    form.emplace();
    EXPECT_EQ(watcher.cursor(), Qt::WaitCursor);
    ASSERT_TRUE(watcher.shown().has_value()) << "no progress window showed";
    const ProgressSeen& shown = *watcher.shown();
    EXPECT_EQ(shown.title, "qt_tests");
    // It shows after the first messages, when the run has lasted a second.
    EXPECT_GE(shown.value, 1);
    EXPECT_LT(shown.value, 6);
    EXPECT_EQ(shown.maximum, 6);
    EXPECT_EQ(shown.label, QString("6個のファイルのうち%1個を調べました").arg(shown.value));
    EXPECT_EQ(shown.buttons, QStringList{"キャンセル"});
    EXPECT_TRUE(shown.centred);
    EXPECT_TRUE(shown.modal);
  }
  EXPECT_TRUE(QuitRequested());
  // The run went on to the end, and the report came once the cursor and the window were gone.
  EXPECT_EQ(report.name, "reportBox");
  EXPECT_EQ(report.text, "3個のファイルを修正しました.");
  EXPECT_FALSE(report.busy_cursor);
  EXPECT_FALSE(report.progress_window);
  for (const std::string& name : names) EXPECT_EQ(folder.Read(name), kNew) << name;
}

TEST(Form, CancelEscOrTheCloseBoxEndTheRunAtItsNextFileAndTheReportCountsWhatWasRepaired) {
  // The window is acted on once a message has taken its original's place, so that the report has
  // a file to count, and before the run is through: from the moment the window shows, the run is
  // held at each look, so that every message's progress reaches the watcher.
  struct Case {
    std::string what;
    Action action;
    bool stops;
  };
  const Case cases[] = {
      {"キャンセル", Action::kCancelButton, true},
      {"Esc", Action::kEscape, true},
      {"the close box", Action::kCloseBox, true},
      {"Enter, which does not stop it", Action::kEnter, false},
  };
  constexpr int kMessages = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteOldMessages(folder, kMessages);
    Box report;
    ModalAnswers answers({PickFolder(folder.path()), ReadBox(report)});
    std::optional<TForm1> form;
    int repaired_when_acted = 0;
    {
      const ProgressWatcher watcher([&](QProgressDialog& window) {
        repaired_when_acted = CountReading(folder, kNew);
        if (repaired_when_acted == 0) {
          HoldForAPeriod();
          return false;
        }
        Do(c.action, window);
        return true;
      });
      form.emplace();
      ASSERT_TRUE(watcher.shown().has_value()) << "no progress window showed";
    }
    EXPECT_TRUE(QuitRequested());
    for (const std::string& name : folder.Entries()) {
      ASSERT_TRUE(name.ends_with(".eml")) << "a new file was left: " << name;
      const std::string bytes = folder.Read(name);
      EXPECT_TRUE(bytes == kOld || bytes == kNew) << name;
    }
    const int repaired = CountReading(folder, kNew);
    EXPECT_EQ(report.name, "reportBox");
    EXPECT_EQ(report.text, QString("%1個のファイルを修正しました.").arg(repaired));
    EXPECT_EQ(form->RepairedCount, repaired);
    if (c.stops) {
      EXPECT_LT(repaired_when_acted, kMessages)
          << "the run was through before the window was acted on";
      EXPECT_GE(repaired, repaired_when_acted);
      EXPECT_GT(repaired, 0);
      EXPECT_LT(repaired, kMessages);
    } else {
      EXPECT_EQ(repaired, kMessages);
    }
    EXPECT_FALSE(report.busy_cursor);
    EXPECT_FALSE(report.progress_window);
  }
}

TEST(Form, AStopDuringTheCopyOfALargeMessageLeavesItAsItWas) {
  // Small messages, then a large one, acted on while the large one is being copied: its new file
  // is there and growing, and the window still counts only the small ones. The window takes the
  // user's action there only if the run keeps it alive during the copy.
  std::string body;
  const std::string line = std::string(998, 'b') + "\r\n";
  while (body.size() < 16 * 1024 * 1024) body += line;
  const std::string big = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900", body);
  constexpr int kSmall = 2;
  constexpr int kBeforeLarge = kSmall + 1;  // the link too
  struct Case {
    std::string what;
    Action action;
  };
  const Case cases[] = {
      {"キャンセル", Action::kCancelButton},
      {"Esc", Action::kEscape},
      {"the close box", Action::kCloseBox},
  };
  // In memory where the system has a folder there: flushes cost nothing, so the run comes to the
  // large message without waiting for the disk.
  std::error_code no_shm;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", no_shm) && ::access("/dev/shm", W_OK | X_OK) == 0
          ? std::filesystem::path("/dev/shm")
          : std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder(base);
    WriteOldMessages(folder, kSmall);
    folder.Write("z.eml", big);
    Box report;
    ModalAnswers answers({PickFolder(folder.path()), ReadBox(report)});
    std::optional<TForm1> form;
    bool during_copy = false;
    {
      const ProgressWatcher watcher([&](QProgressDialog& window) {
        if (window.value() > kBeforeLarge) return true;  // the large message is through
        bool copying = false;
        for (const std::string& name : folder.Entries()) {
          copying = copying || (name.starts_with(".emldatefix-") &&
                                std::filesystem::file_size(folder.PathOf(name)) > kNew.size());
        }
        if (window.value() < kBeforeLarge || !copying) {
          HoldForAPeriod();
          return false;
        }
        during_copy = true;
        Do(c.action, window);
        return true;
      });
      form.emplace();
      ASSERT_TRUE(watcher.shown().has_value()) << "no progress window showed";
    }
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(during_copy) << "the window was never alive during the large message's copy";
    EXPECT_TRUE(folder.Read("z.eml") == big) << "the large message changed";
    for (const std::string& name : folder.Entries()) {
      ASSERT_TRUE(name.ends_with(".eml")) << "a new file was left: " << name;
      if (name == "z.eml") continue;
      const std::string bytes = folder.Read(name);
      EXPECT_TRUE(bytes == kOld || bytes == kNew) << name;
    }
    const int repaired = CountReading(folder, kNew);
    // The small ones count as far as their copies were on disk when the stop came; the first one
    // had taken its place before.
    EXPECT_GT(repaired, 0);
    EXPECT_EQ(report.name, "reportBox");
    EXPECT_EQ(report.text, QString("%1個のファイルを修正しました.").arg(repaired));
    EXPECT_EQ(form->RepairedCount, repaired);
    EXPECT_FALSE(report.busy_cursor);
    EXPECT_FALSE(report.progress_window);
  }
}

TEST(Form, ASignalDuringTheRunEndsItAtItsNextFileWithoutABox) {
  // A large message, so that the run is still copying it when the signal comes: the signal is
  // sent as soon as its copy appears beside it.
  const std::string big =
      Message("Date: Thu, 01 Jan 2098 12:34:56 +0900", std::string(64 * 1024 * 1024, 'b') + "\r\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    TempFolder folder;
    folder.Write("a.eml", big);
    folder.Write("b.eml", kOld);
    std::atomic<bool> done = false;
    std::thread sender([&] {
      while (!done) {
        for (const std::string& name : folder.Entries()) {
          if (name.starts_with(".emldatefix-")) {
            ::kill(::getpid(), signal);
            return;
          }
        }
        std::this_thread::yield();
      }
    });
    Box seen;
    ModalAnswers answers({PickFolder(folder.path()), ReadBox(seen)});
    {
      TForm1 form;
      done = true;
      sender.join();
      EXPECT_EQ(answers.answered(), 1u) << "a box was shown: " << seen.text.toStdString();
      EXPECT_EQ(RunEventLoop(), 128 + signal);
      EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor outlasted the run";
      EXPECT_TRUE(ProgressWindows().isEmpty());
    }
    EXPECT_TRUE(folder.Read("a.eml") == big);
    EXPECT_EQ(folder.Read("b.eml"), kOld);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml"}));
    StopSignals::Reset();
  }
}

}  // namespace
}  // namespace emldatefix
