#include "Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <exception>

#include "RunProgress.h"
#include "process.h"
#include "emldatefix/repair_folder.h"
#include "emldatefix/texts.h"

namespace emldatefix {
namespace {

using CentredMessageBox = Centred<QMessageBox>;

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
    const RunResult result = RepairFolder(FolderDialog1->Directory, options);
    RepairedCount = result.RepairedCount;
    if (result.stopped && StopSignals::Received() != 0) {
      // Asked to end by a signal during the run: no box, the signal's exit status. (Stopped by
      // the user, the report says how many files were repaired.)
      const int status = 128 + StopSignals::Received();
      QMetaObject::invokeMethod(
          qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
      return;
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
