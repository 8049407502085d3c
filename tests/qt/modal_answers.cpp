/*
 * A 10 ms timer looks for the active modal widget, which works while the code that opened the
 * window is blocked, because the window's own event loop fires the timer. Each new window goes to
 * the next answer in the list. The helpers at the end build such answers for the folder browser.
 */
#include "modal_answers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>

namespace emldatefix::testing {

ModalAnswers::ModalAnswers(std::vector<Answer> answers) : answers_(std::move(answers)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(10);
}

void ModalAnswers::Poll() {
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr || !window->isVisible()) return;
  // A run's progress window is no question: it goes when the run ends.
  if (qobject_cast<QProgressDialog*>(window) != nullptr) return;
  // With two answers, a third window finds next_ at 2 and is closed here. last_ is a QPointer, so
  // a destroyed window's reused address cannot match.
  if (window == last_ || next_ == answers_.size()) {
    ++unanswered_;
    ADD_FAILURE() << "a modal window left unanswered: " << window->windowTitle().toStdString();
    window->close();
    return;
  }
  last_ = window;
  // next_ advances before the call, so a modal window opened during this answer gets the following
  // one.
  answers_[next_++](window);
}

bool CentredOnPrimaryScreen(const QWidget& window) {
  const QPoint offset = window.frameGeometry().center() -
                        QGuiApplication::primaryScreen()->availableGeometry().center();
  // Allows for rounding: an offset of (1, 1) passes, (2, 1) does not.
  return offset.manhattanLength() <= 2;
}

FolderBrowser* AsBrowser(QWidget* window) {
  auto* browser = dynamic_cast<FolderBrowser*>(window);
  EXPECT_NE(browser, nullptr) << "expected the folder browser, got "
                              << window->windowTitle().toStdString();
  return browser;
}

ModalAnswers::Answer InBrowser(std::function<void(FolderBrowser& browser)> look) {
  return [look = std::move(look)](QWidget* window) {
    // A window of another type stays open here, and the next poll closes it.
    if (FolderBrowser* browser = AsBrowser(window)) look(*browser);
  };
}

ModalAnswers::Answer PickFolder(const std::string& folder) {
  return InBrowser([folder](FolderBrowser& browser) {
    EXPECT_TRUE(browser.SelectFolder(folder));
    browser.OkButton()->click();
  });
}

ModalAnswers::Answer CancelBrowser() {
  return InBrowser([](FolderBrowser& browser) { browser.CancelButton()->click(); });
}

}  // namespace emldatefix::testing
