#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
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

// Moves a window that has its final size to the middle of the primary screen, whatever the
// pointer's screen.
void CentreOnPrimaryScreen(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QSize frame = window.frameGeometry().size();
    window.move(area.x() + (area.width() - frame.width()) / 2,
                area.y() + (area.height() - frame.height()) / 2);
  }
}

class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // gives the box its final size
    CentreOnPrimaryScreen(*this);
  }
};

// How many messages a run has examined of how many, in the middle of the primary screen. It has
// no cancel button, and neither Esc nor the close box closes it: the run ends it.
class ProgressWindow : public QProgressDialog {
 public:
  ProgressWindow() {
    setObjectName("progressDialog");
    setWindowTitle(ApplicationTitleText());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
    setCancelButton(nullptr);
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
  void showEvent(QShowEvent* event) override {
    QProgressDialog::showEvent(event);
    CentreOnPrimaryScreen(*this);
  }
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      return;
    }
    QProgressDialog::keyPressEvent(event);
  }
  void reject() override {}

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
// that paint through, never the user's input, so nothing can act on the program mid-run.
class RunProgress {
 public:
  RunProgress() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    started_.start();
    HandlePaintEvents();  // the browser's closing and the cursor reach the screen
  }
  ~RunProgress() {
    window_.reset();
    QApplication::restoreOverrideCursor();
  }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  void Update(const Progress& progress) {
    if (!last_update_.hasExpired(kUpdateInterval)) return;
    if (window_ == nullptr && started_.hasExpired(kWindowDelay))
      window_ = std::make_unique<ProgressWindow>();
    if (window_ != nullptr) window_->Show(progress);
    HandlePaintEvents();
  }

 private:
  static constexpr qint64 kUpdateInterval = 100;  // milliseconds
  static constexpr qint64 kWindowDelay = 1000;

  void HandlePaintEvents() {
    last_update_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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

TForm1::TForm1(QWidget* parent) : QWidget(parent), FolderDialog1(new TFolderDialog(this)) {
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
    options.stop_requested = [] { return StopSignals::Received() != 0; };
    options.on_progress = [&progress](const Progress& now) { progress.Update(now); };
    RepairedCount = RepairFolder(FolderDialog1->Directory, options);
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
