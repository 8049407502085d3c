// emldatefix-cli: repairs one folder from the command line, the way the desktop program does once
// its user has confirmed that folder.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "host.h"
#include "options.h"
#include "output.h"
#include "process.h"
#include "repair_folder.h"
#include "texts.h"
#include "translation.h"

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
using emldatefix::cli::Output;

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
  output.Error("", std::string("standard output: ") + emldatefix::SystemError(number).what());
  return 1;
}

// Refuses a backup folder that overlaps the folder to repair; true when it does.
bool RefuseBackupFolder(const Options& options, Output& output) {
  using emldatefix::cli::Overlap;
  const std::string backup = output.Shown(stderr, options.backup_folder);
  const std::string folder = output.Shown(stderr, options.folder);
  switch (emldatefix::cli::FoldersOverlap(options.folder, options.backup_folder)) {
    case Overlap::kNone:
      return false;
    case Overlap::kSame:
      output.Line(stderr,
                  "emldatefix-cli: the backup folder " + backup + " is the folder to repair");
      return true;
    case Overlap::kBackupInsideFolder:
      output.Line(stderr, "emldatefix-cli: the backup folder " + backup +
                              " lies inside the folder to repair " + folder);
      return true;
    case Overlap::kFolderInsideBackup:
      output.Line(stderr, "emldatefix-cli: the folder to repair " + folder +
                              " lies inside the backup folder " + backup);
      return true;
  }
  return true;
}

int Run(const Options& options, Output& output) {
  if (!options.backup_folder.empty() && RefuseBackupFolder(options, output)) return 2;
  emldatefix::RunOptions run;
  run.dry_run = options.dry_run;
  run.require_folder = true;
  run.recursive = options.recursive;
  run.keep_going = options.keep_going;
  run.backup_folder = options.backup_folder;
  run.stop_requested = [&output] {
    return emldatefix::StopSignals::Received() != 0 || output.failure() != 0;
  };
  // With -0 the paths are a list for another program, and the report goes beside them.
  const char end = options.null_ends_paths ? '\0' : '\n';
  std::FILE* const report = options.null_ends_paths ? stderr : stdout;
  if (options.dry_run || options.verbose) {
    run.on_repaired = [&output, end](const std::string& path) {
      output.Text(stdout, output.Shown(stdout, path) + end);
    };
  }
  std::int64_t failed = 0;
  run.on_failed = [&output, &failed](const emldatefix::Error& error) {
    output.Error(error.path(), error.what());
    ++failed;
  };
  run.on_progress = [&output](const emldatefix::Progress& progress) { output.Progress(progress); };
  int status = 0;
  output.StartProgress();
  try {
    const std::int32_t count = emldatefix::RepairFolder(options.folder, run);
    output.EraseProgress();
    if (!options.dry_run) output.Line(report, emldatefix::ReportText(count));
  } catch (const emldatefix::RunStopped&) {
    // Told below.
  } catch (const emldatefix::Error& error) {
    output.Error(error.path(), error.what());
    status = 1;
  } catch (const std::exception& error) {
    output.Error("", error.what());
    status = 1;
  }
  output.EraseProgress();
  if (failed > 0) {
    output.Line(stderr, "emldatefix-cli: " + std::to_string(failed) +
                            (failed == 1 ? " file" : " files") +
                            (options.dry_run ? " would fail" : " failed"));
    status = 1;
  }
  if (const int signal = emldatefix::StopSignals::Received(); signal != 0) return 128 + signal;
  if (output.failure() != 0) return OutputFailed(output, output.failure());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  emldatefix::KeepStandardDescriptors();
  const emldatefix::StopSignals stop_signals;
  Output output;
  emldatefix::cli::UseTheUsersLanguage();
  const Options options =
      emldatefix::cli::ParseOptions(Arguments(argc, argv), output.OnTerminal(stderr));
  switch (options.action) {
    case Options::Action::kHelp:
      output.Text(stdout, emldatefix::cli::Usage());
      break;
    case Options::Action::kVersion:
      output.Line(stdout, "emldatefix-cli " EMLDATEFIX_VERSION);
      break;
    case Options::Action::kUsageError:
      output.Text(stderr, emldatefix::cli::UsageErrorText(options.error));
      return 2;
    case Options::Action::kRun:
      return Run(options, output);
  }
  return output.failure() != 0 ? OutputFailed(output, output.failure()) : 0;
}
