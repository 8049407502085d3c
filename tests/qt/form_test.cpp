// The main window end to end: its settings, and its creation step with the browser and the boxes
// answered the way a user would answer them.
#include <gtest/gtest.h>

#include <sys/stat.h>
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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "Unit1.h"
#include "modal_answers.h"
#include "process.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::CancelBrowser;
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

bool CentredOnPrimaryScreen(const QWidget& window) {
  const QPoint offset = window.frameGeometry().center() -
                        QGuiApplication::primaryScreen()->availableGeometry().center();
  return offset.manhattanLength() <= 2;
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
    ModalAnswers answers(
        {PickFolder(QString::fromStdString(folder.path())), ReadBox(seen, c.dismiss)});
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

TEST(Form, ALongRunShowsTheBusyCursorAndItsProgressUntilTheReport) {
  TempFolder folder;
  const std::vector<std::string> names = {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml", "f.eml"};
  for (std::size_t i = 0; i < names.size(); ++i) folder.Write(names[i], i % 2 == 0 ? kOld : kNew);

  // What the run showed, seen by a timer that runs whenever the run lets events through. Until
  // the progress window shows, the timer holds the run for longer than a second each time.
  struct Window {
    QString title;
    QString label;
    int value = -1;
    int maximum = -1;
    int buttons = -1;
    bool centred = false;
    bool stays_after_escape = false;
    bool stays_after_close = false;
  };
  std::optional<Qt::CursorShape> cursor;
  std::optional<Window> shown;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const QCursor* override_cursor = QApplication::overrideCursor();
    if (override_cursor == nullptr) return;  // the run has not started
    cursor = override_cursor->shape();
    const QList<QProgressDialog*> windows = ProgressWindows();
    if (windows.isEmpty() || !windows.first()->isVisible()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      return;
    }
    QProgressDialog& window = *windows.first();
    Window seen;
    seen.title = window.windowTitle();
    seen.label = window.labelText();
    seen.value = window.value();
    seen.maximum = window.maximum();
    seen.buttons = static_cast<int>(window.findChildren<QAbstractButton*>().size());
    seen.centred = CentredOnPrimaryScreen(window);
    QTest::keyClick(&window, Qt::Key_Escape);
    seen.stays_after_escape = window.isVisible();
    window.close();
    seen.stays_after_close = window.isVisible();
    shown = seen;
    watcher.stop();
  });
  watcher.start(0);

  Box report;
  ModalAnswers answers({PickFolder(QString::fromStdString(folder.path())), ReadBox(report)});
  TForm1 form;
  watcher.stop();
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(cursor, Qt::WaitCursor);
  ASSERT_TRUE(shown.has_value()) << "no progress window showed";
  EXPECT_EQ(shown->title, "qt_tests");
  // It shows after the first messages, when the run has lasted a second.
  EXPECT_GE(shown->value, 1);
  EXPECT_LT(shown->value, 6);
  EXPECT_EQ(shown->maximum, 6);
  EXPECT_EQ(shown->label, QString("6個のファイルのうち%1個を調べました").arg(shown->value));
  EXPECT_EQ(shown->buttons, 0) << "the progress window has a button";
  EXPECT_TRUE(shown->centred);
  EXPECT_TRUE(shown->stays_after_escape);
  EXPECT_TRUE(shown->stays_after_close);
  // The run went on to the end, and the report came once the cursor and the window were gone.
  EXPECT_EQ(report.name, "reportBox");
  EXPECT_EQ(report.text, "3個のファイルを修正しました.");
  EXPECT_FALSE(report.busy_cursor);
  EXPECT_FALSE(report.progress_window);
  for (const std::string& name : names) EXPECT_EQ(folder.Read(name), kNew) << name;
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
    ModalAnswers answers({PickFolder(QString::fromStdString(folder.path())), ReadBox(seen)});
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
