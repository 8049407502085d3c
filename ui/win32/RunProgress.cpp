/*
 * Shows a long run's progress in a small window and lets the user cancel it, all on the thread
 * that calls Update. Each Update that is due creates the window if needed, sets the bar and label,
 * and pumps the waiting messages. A cancel command or a close reaches WindowProc during that
 * pumping and sets cancelled_, which the caller reads through Cancelled(). From then on Update
 * returns at once, and the destructor clears up.
 */
#include "RunProgress.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "emldatefix/texts.h"
#include "emldatefix/utf16.h"

namespace emldatefix::win32 {

namespace {

constexpr wchar_t kClassName[] = L"emldatefix.Progress";

HCURSOR BusyCursor() { return ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)); }

std::wstring WideProgressText(std::int64_t examined, std::int64_t total) {
  return WideFromUtf8(ProgressText(examined, total));
}

}  // namespace

// SetCursor returns the cursor it replaces, or null if there was none; the destructor then falls
// back to the arrow.
RunProgress::RunProgress() : previous_cursor_(::SetCursor(BusyCursor())) {}

RunProgress::~RunProgress() {
  // The window goes first, with its child controls: they use font_ but do not own it, so it must
  // outlive them.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
  ::SetCursor(previous_cursor_ != nullptr
                  ? previous_cursor_
                  : ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void RunProgress::Update(const Progress& progress) {
  if (cancelled_ || !pace_.Due()) return;
  if (window_ == nullptr) {
    if (!pace_.Shown()) return;
    Create(progress.total);
  }
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, BarValue(progress.total));
  ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(BarValue(progress.examined)), 0);
  ::SetWindowTextW(label_, WideProgressText(progress.examined, progress.total).c_str());
  HandleMessages();
}

void RunProgress::Create(std::int64_t total) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterWindowClass(kClassName, WindowProc, BusyCursor(), nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);

  // The system's font for messages, and sizes in pixels at 96 pixels per inch.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
  const int dpi = ScreenDpi();
  const HDC screen = ::GetDC(nullptr);
  // Text is measured with the font selected in the device context, so font_ goes in first and the
  // old one back before the release.
  const HGDIOBJ previous_font = ::SelectObject(screen, font_);
  // Wide enough for the widest text of the run, so that the label never cuts it.
  const std::wstring widest = WideProgressText(total, total);
  SIZE text{};
  ::GetTextExtentPoint32W(screen, widest.c_str(), static_cast<int>(widest.size()), &text);
  ::SelectObject(screen, previous_font);
  ::ReleaseDC(nullptr, screen);
  // MulDiv rounds to the nearest pixel: at 120 per inch, 11 becomes 14 (13.75).
  const auto scale = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
  const int margin = scale(11);
  // At 96 per inch, a text 300 wide gives max(320, 300 + 22) = 322.
  const int width = std::max(scale(320), static_cast<int>(text.cx) + 2 * margin);
  const int label_height = static_cast<int>(text.cy) + scale(4);
  const int bar_height = scale(18);
  const int button_width = scale(80);
  const int button_height = scale(24);
  const int height =
      margin + label_height + scale(8) + bar_height + margin + button_height + margin;

  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Grows the client size to the outer size. Left and top turn negative, hence the subtractions
  // below.
  RECT frame{0, 0, width, height};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_DLGMODALFRAME);
  const int frame_width = frame.right - frame.left;
  const int frame_height = frame.bottom - frame.top;
  RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Centred in the work area, which leaves out the taskbar. Passing this as the creation parameter
  // lets WindowProc find the object; without WS_VISIBLE the window stays hidden until its controls
  // exist.
  window_ =
      ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClassName,
                        WideFromUtf8(Application != nullptr ? Application->Title() : "").c_str(),
                        kStyle, area.left + (area.right - area.left - frame_width) / 2,
                        area.top + (area.bottom - area.top - frame_height) / 2, frame_width,
                        frame_height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return;
  label_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, margin, margin,
                             width - 2 * margin, label_height, window_, nullptr, instance, nullptr);
  bar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, margin,
                           margin + label_height + scale(8), width - 2 * margin, bar_height,
                           window_, nullptr, instance, nullptr);
  // With IDCANCEL as its identifier, a click sends the same WM_COMMAND as Esc does through
  // IsDialogMessageW.
  const HWND cancel = ::CreateWindowExW(
      0, L"BUTTON", WideFromUtf8("キャンセル").c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, width - margin - button_width,
      height - margin - button_height, button_width, button_height, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
  // The bar is left out because it draws no text.
  for (const HWND control : {label_, cancel}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
}

void RunProgress::HandleMessages() {
  MSG message;
  // PeekMessageW does not wait, so the run goes on as soon as the queue is empty.
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not for the run to take: handed on to the message loop.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      // Another turn of the loop would fetch the quit message just posted, over and over.
      return;
    }
    // Esc becomes キャンセル's command, as in a dialog.
    if (::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Only hides the window, so window_ stays valid for the rest of the pumping and for the
// destructor.
void RunProgress::Cancel() {
  cancelled_ = true;
  ::ShowWindow(window_, SW_HIDE);
}

LRESULT CALLBACK RunProgress::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* progress = WindowObject<RunProgress>(window, message, lparam);
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL && progress != nullptr) progress->Cancel();
      return 0;
    // Returning 0 keeps the default handling from destroying the window, which would leave window_
    // stale.
    case WM_CLOSE:
      if (progress != nullptr) progress->Cancel();
      return 0;
    case WM_SETCURSOR:
      // The busy cursor over the window and its controls; the frame keeps its own.
      if (LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(BusyCursor());
        // TRUE ends the handling, so a control does not go on to set its own cursor.
        return TRUE;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace emldatefix::win32
