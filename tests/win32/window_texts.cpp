// window_texts.exe: prints the visible top-level windows of the desktop with the texts of their
// controls, one window per line as UTF-8 ("caption | text | text ..."), so that a test can see
// what a running program shows.
#include "emldatefix/windows_api.h"
// windows.h first: io.h needs its definitions.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emldatefix/utf16.h"

namespace {

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  // Through SendMessageTimeout, so that a window that does not answer cannot hold the probe.
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &length);
  return text;
}

struct Window {
  HWND handle;
  std::vector<std::wstring> texts;  // the caption, then each control's text
};

BOOL CALLBACK AddControl(HWND control, LPARAM data) {
  auto* window = reinterpret_cast<Window*>(data);
  const std::wstring text = TextOf(control);
  if (!text.empty() && ::IsWindowVisible(control)) window->texts.push_back(text);
  return TRUE;
}

BOOL CALLBACK AddWindow(HWND handle, LPARAM data) {
  if (!::IsWindowVisible(handle)) return TRUE;
  Window window{handle, {TextOf(handle)}};
  ::EnumChildWindows(handle, AddControl, reinterpret_cast<LPARAM>(&window));
  reinterpret_cast<std::vector<Window>*>(data)->push_back(window);
  return TRUE;
}

}  // namespace

int main() {
  ::_setmode(::_fileno(stdout), _O_BINARY);  // lines end in LF alone
  std::vector<Window> windows;
  ::EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
  for (const Window& window : windows) {
    std::string line;
    for (const std::wstring& text : window.texts) {
      if (!line.empty()) line += " | ";
      line += emldatefix::Utf8FromWide(text);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
