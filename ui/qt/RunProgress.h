// What the user sees while a run is on: the busy cursor from its start and, once the run has lasted
// a second, a window in the middle of the primary screen that says how many of the folder's
// messages it has examined, with a bar and "キャンセル".
#pragma once

#include <QProgressDialog>
#include <memory>

#include "FolderDialog2.h"
#include "emldatefix/repair_folder.h"

namespace emldatefix {

// The progress window. "キャンセル", Esc and the close box ask the run to stop. Enter does not, so
// that a key pressed once too often in the browser cannot stop the run.
class ProgressWindow : public Centred<QProgressDialog> {
 public:
  ProgressWindow();

  void Show(const Progress& progress);

 protected:
  void reject() override { cancel(); }  // Esc and the close box, as the button does
};

// The run keeps the thread: at the pace the run's progress reports set, it lets the events
// through, those of the user's input only once the progress window is there to take them (it is
// modal, and the program's other windows are hidden), so that nothing else acts on the program
// mid-run. Both the cursor and the window are gone once the run has ended, before the report box
// or the error box.
class RunProgress {
 public:
  RunProgress();
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // With each progress report of the run.
  void Update(const Progress& progress);

  // Whether the user asked the run to stop (the window then hides at once).
  bool Cancelled() const { return window_ != nullptr && window_->wasCanceled(); }

 private:
  void HandleEvents();

  ProgressPace pace_;
  std::unique_ptr<ProgressWindow> window_;
};

}  // namespace emldatefix
