#include "RunProgress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>

#include "Unit1.h"
#include "emldatefix/texts.h"

namespace emldatefix {

// The button is made by the dialog from its text: a button set in place of its own would leave
// the dialog two Esc shortcuts, and Esc pressed on a real keyboard would then trigger neither.
ProgressWindow::ProgressWindow() : Centred(QString(), "キャンセル", 0, 100) {
  setObjectName("progressDialog");
  setWindowTitle(ApplicationTitleText());
  setWindowModality(Qt::ApplicationModal);
  findChild<QPushButton*>()->setAutoDefault(false);
  setAutoReset(false);
  setAutoClose(false);
}

void ProgressWindow::Show(const Progress& progress) {
  const int total = BarValue(progress.total);
  if (total != maximum()) {
    // Made wide enough for the widest text of the run, so that it does not grow as it counts.
    setMaximum(total);
    setLabelText(QString::fromStdString(ProgressText(progress.total, progress.total)));
    adjustSize();
    setMinimumWidth(width());
  }
  setValue(BarValue(progress.examined));
  setLabelText(QString::fromStdString(ProgressText(progress.examined, progress.total)));
  if (!isVisible()) show();
}

RunProgress::RunProgress() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  HandleEvents();  // the browser's closing and the cursor reach the screen
}

RunProgress::~RunProgress() {
  window_.reset();
  QApplication::restoreOverrideCursor();
}

void RunProgress::Update(const Progress& progress) {
  if (Cancelled() || !pace_.Due()) return;
  if (window_ == nullptr && pace_.Shown()) window_ = std::make_unique<ProgressWindow>();
  if (window_ != nullptr) window_->Show(progress);
  HandleEvents();
}

void RunProgress::HandleEvents() {
  QCoreApplication::processEvents(window_ != nullptr ? QEventLoop::AllEvents
                                                     : QEventLoop::ExcludeUserInputEvents);
}

}  // namespace emldatefix
