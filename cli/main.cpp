// emldatefix-cli: repairs one folder from the command line, the way the desktop program does once
// its user has confirmed that folder.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "repair/errors.h"
#include "repair/repair_folder.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others need its definitions.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "repair/host_win32.h"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: emldatefix-cli [--dry-run] [--verbose] FOLDER\n"
    "\n"
    "Repairs the Date header of every *.eml message in FOLDER whose year was written 20xx\n"
    "for 19xx (xx from 80 to 99) and prints how many files were repaired.\n"
    "\n"
    "  --dry-run   change nothing; print the path of each file a run would repair\n"
    "  --verbose   print the path of each file as it is repaired\n"
    "  --help      print this text\n"
    "  --version   print the program's version\n";

void Print(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  // A console shows UTF-16; redirected output gets the UTF-8 bytes as they are.
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode)) {
    std::fflush(stream);
    const std::wstring wide = emldatefix::WideFromUtf8(text);
    DWORD written = 0;
    ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The arguments as UTF-8. On Windows they are taken as UTF-16 from the command line, since the
// narrow ones are in the ANSI code page and lose every character outside it.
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
  for (int i = 0; wide != nullptr && i < count; ++i) {
    args.push_back(emldatefix::Utf8FromWide(wide[i]));
  }
  ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

void PrintLine(std::FILE* stream, std::string_view text) {
  Print(stream, text);
  Print(stream, "\n");
  std::fflush(stream);
}

int UsageError() {
  Print(stderr, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool dry_run = false;
  bool verbose = false;
  std::vector<std::string> folders;
  bool options_end = false;
  const std::vector<std::string> args = Arguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg.empty() || arg[0] != '-') {
      folders.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--help") {
      Print(stdout, kUsage);
      return 0;
    } else if (arg == "--version") {
      PrintLine(stdout, "emldatefix-cli " EMLDATEFIX_VERSION);
      return 0;
    } else {
      return UsageError();
    }
  }
  if (folders.size() != 1 || folders[0].empty()) return UsageError();

  emldatefix::RunOptions options;
  options.dry_run = dry_run;
  if (dry_run || verbose) {
    options.on_repaired = [](const std::string& path) { PrintLine(stdout, path); };
  }
  try {
    const std::int32_t count = emldatefix::RepairFolder(folders[0], options);
    if (!dry_run) PrintLine(stdout, emldatefix::ReportText(count));
    return 0;
  } catch (const std::exception& error) {
    PrintLine(stderr, emldatefix::ErrorBoxText(error.what()));
    return 1;
  }
}
