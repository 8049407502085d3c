#include "output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "quoting.h"
#include "emldatefix/texts.h"

#ifdef _WIN32
#include "emldatefix/windows_api.h"
// windows.h first: the others need its definitions.
#include <io.h>

#include "emldatefix/utf16.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace emldatefix::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kProgressDelay = 500ms;  // a shorter run shows no progress
// Back to the start of the row, and everything from there to the end of the screen erased.
constexpr std::string_view kEraseLine = "\r\x1b[J";

#ifdef _WIN32
HANDLE ConsoleOf(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}
#endif

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return ConsoleOf(stream) != nullptr;
#else
  return ::isatty(::fileno(stream)) == 1;
#endif
}

// Whether the terminal on standard error can go back to the start of a line and erase to its end.
bool CanRewriteLines() {
#ifdef _WIN32
  const HANDLE console = ConsoleOf(stderr);
  DWORD mode = 0;
  if (console == nullptr || !::GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
#endif
}

// The width of the terminal on standard error, read anew for every rewrite of the progress line,
// so that it follows the window when the user resizes it; 80 when the terminal does not say.
std::size_t TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (const HANDLE console = ConsoleOf(stderr);
      console != nullptr && ::GetConsoleScreenBufferInfo(console, &info)) {
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
#else
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

#ifdef _WIN32
// The Windows number for an error the C library gave as an errno value only (it failed before
// calling the system, or the system's number was lost).
int WindowsNumberOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:  // EIO, or none at all
      return ERROR_IO_DEVICE;
  }
}
#endif

// Forgets the numbers an earlier failure left, before a C library call that may fail.
void ClearFailure() {
  errno = 0;
#ifdef _WIN32
  _doserrno = 0;
#endif
}

// The number of the C library call that just failed, of the kind SystemError reads on this
// system: on Windows the system's own number, which the C library keeps beside errno (errno's
// values mean other errors there: 5 would read as access denied); elsewhere errno, EIO where it
// set none.
int FailureNumber() {
#ifdef _WIN32
  if (_doserrno != 0) return static_cast<int>(_doserrno);
  return WindowsNumberOf(errno);
#else
  return errno != 0 ? errno : EIO;
#endif
}

}  // namespace

Output::Output() : out_is_terminal_(IsTerminal(stdout)), err_is_terminal_(IsTerminal(stderr)) {}

bool Output::Text(std::FILE* stream, std::string_view text) {
  if (progress_shown_ && (stream == stderr ? err_is_terminal_ : out_is_terminal_)) EraseProgress();
  int error = Write(stream, text);
  if (error == 0) {
    ClearFailure();
    if (std::fflush(stream) != 0) error = FailureNumber();
  }
  if (error == 0) return true;
  if (stream == stdout && failure_ == 0) failure_ = error;
  return false;
}

bool Output::Line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  return Text(stream, line);
}

std::string Output::Shown(std::FILE* stream, std::string_view path) const {
#ifdef _WIN32
  // A Windows file name holds no control character, and the console is no POSIX shell: a path
  // goes there as it is.
  (void)stream;
  return std::string(path);
#else
  return (stream == stderr ? err_is_terminal_ : out_is_terminal_) ? ShellQuoted(path)
                                                                  : std::string(path);
#endif
}

void Output::Error(std::string_view path, std::string_view message) {
  std::string line = "emldatefix-cli: ";
  if (!path.empty()) line += Shown(stderr, path) + ": ";
  line += ErrorBoxText(message);
  Line(stderr, line);
}

void Output::StartProgress() {
  if (err_is_terminal_ && CanRewriteLines()) progress_.emplace(kProgressDelay);
}

void Output::Progress(const emldatefix::Progress& progress) {
  if (!progress_ || !progress_->Shown() || !progress_->Due()) return;
  // Never as wide as the terminal, so that it never wraps (some terminals wrap as soon as the
  // last column is written). It is drawn from the start of its row, and the cursor goes back there
  // after it: a terminal that re-wraps its lines when its window narrows keeps the cursor on the
  // first of the rows that the line then takes, and erasing to the end of the screen from there
  // takes all of them away, as it does on a terminal that cuts the line instead.
  std::string text = "examined " + std::to_string(progress.examined) + " of " +
                     std::to_string(progress.total) + " messages, repaired " +
                     std::to_string(progress.repaired);
  text.resize(std::min(text.size(), TerminalColumns() - 1));
  std::string line(kEraseLine);
  line += text;
  line += '\r';
  Write(stderr, line);
  std::fflush(stderr);
  progress_shown_ = true;
}

void Output::EraseProgress() {
  if (!progress_shown_) return;
  progress_shown_ = false;
  Write(stderr, kEraseLine);
  std::fflush(stderr);
}

int Output::Write(std::FILE* stream, std::string_view text) {
  ClearFailure();
#ifdef _WIN32
  // A console shows UTF-16; redirected output gets the UTF-8 bytes as they are.
  if (const HANDLE console = ConsoleOf(stream); console != nullptr) {
    if (std::fflush(stream) != 0) return FailureNumber();
    const std::wstring wide = emldatefix::WideFromUtf8(text);
    DWORD written = 0;
    if (::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
        0) {
      return 0;
    }
    // The console's own number, read at once: the one of this failed write.
    return static_cast<int>(::GetLastError());
  }
#endif
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return 0;
  return FailureNumber();
}

}  // namespace emldatefix::cli
