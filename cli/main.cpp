// emldatefix-cli: repairs one folder from the command line, the way the desktop program does once
// its user has confirmed that folder.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "host.h"
#include "options.h"
#include "process.h"
#include "repair_folder.h"
#include "texts.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others need its definitions.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "host_win32.h"
#endif

namespace {

using emldatefix::cli::Options;

// The program's output. The first failure to write is kept: it ends the run at its next file,
// and the program's exit status tells it.
class Output {
 public:
  // Writes `text` and a newline and flushes them; false when that failed.
  bool Line(std::FILE* stream, std::string_view text) {
    if (Write(stream, text) && Write(stream, "\n") && std::fflush(stream) == 0) return true;
    if (stream == stdout && failure_ == 0) failure_ = LastError();
    return false;
  }

  bool Text(std::FILE* stream, std::string_view text) {
    if (Write(stream, text) && std::fflush(stream) == 0) return true;
    if (stream == stdout && failure_ == 0) failure_ = LastError();
    return false;
  }

  // The host's error number of the first failed write of standard output, or 0.
  int failure() const { return failure_; }

 private:
  static bool Write(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
    // A console shows UTF-16; redirected output gets the UTF-8 bytes as they are.
    const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (::GetConsoleMode(console, &mode)) {
      if (std::fflush(stream) != 0) return false;
      const std::wstring wide = emldatefix::WideFromUtf8(text);
      DWORD written = 0;
      return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             nullptr) != 0;
    }
#endif
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  }

  static int LastError() {
#ifdef _WIN32
    if (const DWORD error = ::GetLastError(); error != 0) return static_cast<int>(error);
#endif
    return errno != 0 ? errno : EIO;
  }

  int failure_ = 0;
};

// The arguments after the program's name, as UTF-8. On Windows they are taken as UTF-16 from the
// command line, since the narrow ones are in the ANSI code page and lose every character outside
// it.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  // Bytes go out unchanged: no CR is added before LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    args.push_back(emldatefix::Utf8FromWide(wide[i]));
  }
  ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

// Ends the program after its output failed: says so on standard error (which may work still).
int OutputFailed(Output& output, int number) {
  const std::string message = emldatefix::SystemError(number).what();
  output.Line(stderr, "emldatefix-cli: standard output: " + emldatefix::ErrorBoxText(message));
  return 1;
}

int Run(const Options& options, Output& output) {
  emldatefix::RunOptions run;
  run.dry_run = options.dry_run;
  run.require_folder = true;
  run.stop_requested = [&output] {
    return emldatefix::StopSignals::Received() != 0 || output.failure() != 0;
  };
  if (options.dry_run || options.verbose) {
    run.on_repaired = [&output](const std::string& path) { output.Line(stdout, path); };
  }
  try {
    const std::int32_t count = emldatefix::RepairFolder(options.folder, run);
    if (!options.dry_run) output.Line(stdout, emldatefix::ReportText(count));
  } catch (const emldatefix::RunStopped&) {
    // Told below.
  } catch (const std::exception& error) {
    output.Line(stderr, emldatefix::ErrorBoxText(error.what()));
    return 1;
  }
  if (const int signal = emldatefix::StopSignals::Received(); signal != 0) return 128 + signal;
  if (output.failure() != 0) return OutputFailed(output, output.failure());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  emldatefix::KeepStandardDescriptors();
  const emldatefix::StopSignals stop_signals;
  Output output;
  const Options options = emldatefix::cli::ParseOptions(Arguments(argc, argv));
  switch (options.action) {
    case Options::Action::kHelp:
      output.Text(stdout, emldatefix::cli::Usage());
      break;
    case Options::Action::kVersion:
      output.Line(stdout, "emldatefix-cli " EMLDATEFIX_VERSION);
      break;
    case Options::Action::kUsageError:
      output.Text(stderr, "emldatefix-cli: " + options.error + "\n" + emldatefix::cli::Usage());
      return 2;
    case Options::Action::kRun:
      return Run(options, output);
  }
  return output.failure() != 0 ? OutputFailed(output, output.failure()) : 0;
}
