// The progress window of the Windows program: when it shows, what it shows, and what stops a run.
#include <gtest/gtest.h>

#include "emldatefix/windows_api.h"
// windows.h first: commctrl.h needs its definitions.
#include <commctrl.h>

#include <string>
#include <vector>

#include "Forms.h"
#include "RunProgress.h"
#include "emldatefix/utf16.h"

namespace emldatefix::win32 {
namespace {

std::wstring TextOf(HWND window) {
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return text;
}

// EnumChildWindows hands back `data` unchanged, here the address of the vector in Children;
// returning TRUE keeps the enumeration going to the last child.
BOOL CALLBACK AddChild(HWND child, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(window, AddChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Compares without regard to letter case, as Windows treats class names; null when no descendant
// has the class.
HWND ChildOfClass(HWND window, const wchar_t* class_name) {
  for (const HWND child : Children(window)) {
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 64);
    if (::lstrcmpiW(name, class_name) == 0) return child;
  }
  return nullptr;
}

// Updates `progress` after the least time between two updates.
void UpdateLater(RunProgress& progress, const Progress& now) {
  ::Sleep(110);
  progress.Update(now);
}

class RunProgressTest : public ::testing::Test {
 protected:
  // Application must point at a living object while a test runs. The destructor's body clears it
  // before the member application_ is destroyed, so the pointer never outlives it.
  RunProgressTest() {
    Application = &application_;
    application_.Initialize(::GetModuleHandleW(nullptr));
  }
  ~RunProgressTest() override { Application = nullptr; }

  TApplication application_;
};

TEST_F(RunProgressTest, ShowsAfterASecondCentredWithTheCountsABarAndCancel) {
  RunProgress progress;
  // This update comes right after construction, so no window may exist yet; the next one comes at
  // least 1110 ms later.
  progress.Update({1, 10, 0});
  EXPECT_EQ(progress.Window(), nullptr) << "shown before the run has lasted a second";
  ::Sleep(1000);
  UpdateLater(progress, {3, 10, 1});
  const HWND window = progress.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_EQ(TextOf(window), WideFromUtf8(Application->Title()));
  const HWND bar = ChildOfClass(window, PROGRESS_CLASSW);
  ASSERT_NE(bar, nullptr);
  // The bar follows the first two numbers, 3 of 10, not the third. PBM_GETRANGE with FALSE returns
  // the upper limit.
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 3);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 10);
  std::vector<std::wstring> texts;
  for (const HWND child : Children(window)) {
    if (!TextOf(child).empty()) texts.push_back(TextOf(child));
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{WideFromUtf8("10個のファイルのうち3個を調べました"),
                                              WideFromUtf8("キャンセル")}));
  // In the middle of the screen's work area.
  RECT frame{};
  RECT area{};
  ::GetWindowRect(window, &frame);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // The sum of two opposite edges is twice the centre, so a difference of 2 allows one pixel. A
  // frame from 100 to 421 in an area from 0 to 520 gives 521 against 520, which passes.
  EXPECT_LE(std::abs((frame.left + frame.right) - (area.left + area.right)), 2);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (area.top + area.bottom)), 2);
  EXPECT_FALSE(progress.Cancelled());
}

TEST_F(RunProgressTest, CancelEscOrTheCloseBoxStopTheRunEnterDoesNot) {
  struct Case {
    const char* what;
    void (*act)(HWND window);
    bool cancels;
  };
  // Each action is only posted, so it has no effect until this thread dispatches its messages,
  // which has to happen within the UpdateLater that follows.
  const Case cases[] = {
      {"キャンセル",
       [](HWND window) { ::PostMessageW(::GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0); }, true},
      {"Esc", [](HWND window) { ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); }, true},
      {"the close box", [](HWND window) { ::PostMessageW(window, WM_CLOSE, 0, 0); }, true},
      {"Enter", [](HWND window) { ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case keeps one case's cancellation out of the next, at the price of
    // waiting out the second again.
    RunProgress progress;
    ::Sleep(1000);
    UpdateLater(progress, {1, 10, 0});
    ASSERT_NE(progress.Window(), nullptr);
    c.act(progress.Window());
    UpdateLater(progress, {2, 10, 0});
    EXPECT_EQ(progress.Cancelled(), c.cancels);
    // Cancelling also takes the window off the screen, while Enter must leave it visible. The
    // comparison with 0 turns the BOOL into a bool that can be compared.
    EXPECT_EQ(::IsWindowVisible(progress.Window()) != 0, !c.cancels);
  }
}

}  // namespace
}  // namespace emldatefix::win32
