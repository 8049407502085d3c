// What the user sees while a run is on: the busy cursor from its start and, once the run has lasted
// a second, a window with its progress (a common-controls progress bar) and キャンセル.
#pragma once

#include <cstdint>

#include "Forms.h"
#include "emldatefix/repair_folder.h"

namespace emldatefix::win32 {

class RunProgress {
 public:
  RunProgress();
  // Takes the window away and gives the cursor back, before the report box or the error box.
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // With each progress report of the run, at the pace it sets: once the run has lasted a second,
  // shows the window (in the middle of the screen, titled with the program's name) and brings it
  // up to date, then handles the messages that wait, the user's among them. Before the window is
  // there, nothing is handled, so that no key or click made meanwhile acts on anything.
  void Update(const Progress& progress);

  // Whether the user asked the run to stop: キャンセル, Esc or the close box. (Enter does not, so
  // that a key pressed once too often in the browser cannot stop the run.)
  bool Cancelled() const { return cancelled_; }

  // The window, once it is there; null before.
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Create(std::int64_t total);
  void HandleMessages();
  void Cancel();

  ProgressPace pace_;
  HCURSOR previous_cursor_;
  HWND window_ = nullptr;
  HWND label_ = nullptr;
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace emldatefix::win32
