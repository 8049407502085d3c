// Answers the modal windows that the code under test opens (but a progress window), one after
// another, the way a user would: each answer is given the window once it is on screen. A window
// that no answer is left for, or that its answer left open, is closed, so that a failing test
// never hangs.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "FolderDialog2.h"

namespace emldatefix::testing {

class ModalAnswers {
 public:
  using Answer = std::function<void(QWidget* window)>;
  explicit ModalAnswers(std::vector<Answer> answers);

  std::size_t answered() const { return next_; }
  // Windows closed because no answer was left for them or their answer left them open.
  std::size_t unanswered() const { return unanswered_; }

 private:
  void Poll();

  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::size_t unanswered_ = 0;
  QPointer<QWidget> last_;
  QTimer timer_;
};

// Whether the window's frame is in the middle of the primary screen.
bool CentredOnPrimaryScreen(const QWidget& window);

// The browser `window` is, or a test failure.
FolderBrowser* AsBrowser(QWidget* window);

// An answer for the folder browser: `look` gets the browser and must close it.
ModalAnswers::Answer InBrowser(std::function<void(FolderBrowser& browser)> look);

// Answers for the folder browser: pick `folder` and press OK; press Cancel.
ModalAnswers::Answer PickFolder(const std::string& folder);
ModalAnswers::Answer CancelBrowser();

}  // namespace emldatefix::testing
