#include "Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

#include "errors.h"
#include "process.h"
#include "repair_folder.h"
#include "texts.h"

namespace emldatefix {
namespace {

using CentredMessageBox = Centred<QMessageBox>;

// How many messages a run has examined of how many, in the middle of the primary screen, with
// "キャンセル": that button, Esc and the close box ask the run to stop. Enter does not, so that a
// key pressed once too often in the browser cannot stop the run.
class ProgressWindow : public Centred<QProgressDialog> {
 public:
  ProgressWindow() {
    setObjectName("progressDialog");
    setWindowTitle(ApplicationTitleText());
    setWindowModality(Qt::ApplicationModal);
    auto* cancel = new QPushButton("キャンセル", this);
    cancel->setAutoDefault(false);
    setCancelButton(cancel);
    setAutoReset(false);
    setAutoClose(false);
  }

  void Show(const Progress& progress) {
    const int total = Clamped(progress.total);
    if (total != maximum()) {
      // Made wide enough for the widest text of the run, so that it does not grow as it counts.
      setMaximum(total);
      setLabelText(Text(total, total));
      adjustSize();
      setMinimumWidth(width());
    }
    setValue(Clamped(progress.examined));
    setLabelText(Text(Clamped(progress.examined), total));
    if (!isVisible()) show();
  }

 protected:
  void reject() override { cancel(); }  // Esc, as the button does

 private:
  static int Clamped(std::int64_t count) {
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
  }
  static QString Text(int examined, int total) {
    return QString("%1個のファイルのうち%2個を調べました").arg(total).arg(examined);
  }
};

// What the user sees while a run is on: the busy cursor from its start, and once the run has
// lasted a second, the progress window. Both are gone once the run has ended, before the report
// box or the error box. The run keeps the thread: at most ten times a second it lets the events
// through, those of the user's input only once the progress window is there to take them (it is
// modal, and the program's other windows are hidden), so that nothing else acts on the program
// mid-run.
class RunProgress {
 public:
  RunProgress() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    started_.start();
    HandleEvents();  // the browser's closing and the cursor reach the screen
  }
  ~RunProgress() {
    window_.reset();
    QApplication::restoreOverrideCursor();
  }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  void Update(const Progress& progress) {
    if (Cancelled() || !last_update_.hasExpired(kUpdateInterval)) return;
    if (window_ == nullptr && started_.hasExpired(kWindowDelay))
      window_ = std::make_unique<ProgressWindow>();
    if (window_ != nullptr) window_->Show(progress);
    HandleEvents();
  }

  // Whether the user asked the run to stop (the window then hides at once).
  bool Cancelled() const { return window_ != nullptr && window_->wasCanceled(); }

 private:
  static constexpr qint64 kUpdateInterval = 100;  // milliseconds
  static constexpr qint64 kWindowDelay = 1000;

  void HandleEvents() {
    last_update_.start();
    QCoreApplication::processEvents(window_ != nullptr ? QEventLoop::AllEvents
                                                       : QEventLoop::ExcludeUserInputEvents);
  }

  QElapsedTimer started_;
  QElapsedTimer last_update_;
  std::unique_ptr<ProgressWindow> window_;
};

void ShowBox(const char* name, QMessageBox::Icon icon, const QString& text) {
  CentredMessageBox box(icon, ApplicationTitleText(), text);
  box.setObjectName(name);
  QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent, const std::string& folder)
    : QWidget(parent), FolderDialog1(new TFolderDialog(this)) {
  // The window's settings.
  setObjectName("Form1");
  move(263, 176);
  resize(112, 134);
  setWindowTitle("Form1");
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setForegroundRole(QPalette::WindowText);
  QFont font;
  font.setFamilies({"ＭＳ Ｐゴシック", "Noto Sans CJK JP", "IPAPGothic", "IPAGothic"});
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  setFont(font);
  // Its one component's settings.
  FolderDialog1->setObjectName("FolderDialog1");
  FolderDialog1->Title = "*.emlを入れたフォルダの選択";
  FolderDialog1->RootIsDesktop = true;
  FolderDialog1->Options = {ofReturnOnlyFSDirs, ofStatusText};
  FolderDialog1->Directory = folder;

  try {
    FormCreate(this);
  } catch (const RunStopped&) {
    // Asked to end by a signal during the run: no box, the signal's exit status.
    const int status = 128 + StopSignals::Received();
    QMetaObject::invokeMethod(
        qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromStdString(ErrorBoxText(error.what())));
  } catch (...) {
    ShowErrorBox(QString());
  }
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  RepairedCount = 0;
  if (FolderDialog1->Execute()) {
    // A signal to end the program ends the run at its next file, leaving every message whole.
    const StopSignals stop_signals;
    // The busy cursor and, in a long run, its progress, until the run ends.
    RunProgress progress;
    RunOptions options;
    options.stop_requested = [&progress] {
      return StopSignals::Received() != 0 || progress.Cancelled();
    };
    options.on_progress = [&progress](const Progress& now) { progress.Update(now); };
    // Counted as they replace their originals too, for a run that the user stops.
    options.on_repaired = [this](const std::string&) { ++RepairedCount; };
    try {
      RepairedCount = RepairFolder(FolderDialog1->Directory, options);
    } catch (const RunStopped&) {
      // Stopped by the user, the report says how many files were repaired; a signal ends the
      // program without it.
      if (StopSignals::Received() != 0) throw;
    }
  }
  ShowReportBox(QString::fromStdString(ReportText(RepairedCount)));
  // Posted, so that the event loop ends as soon as it starts.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QString ApplicationTitleText() {
  const QByteArray path = QFile::encodeName(QCoreApplication::applicationFilePath());
  return QFile::decodeName(QByteArray::fromStdString(ApplicationTitle(path.toStdString())));
}

QIcon ProgramIcon() { return QIcon::fromTheme("emldatefix", QIcon(":/emldatefix.svg")); }

void ShowReportBox(const QString& text) { ShowBox("reportBox", QMessageBox::NoIcon, text); }

void ShowErrorBox(const QString& text) { ShowBox("errorBox", QMessageBox::Critical, text); }

}  // namespace emldatefix
