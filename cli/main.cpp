// emldatefix-cli: repairs one folder from the command line, the way the desktop program does once
// its user has confirmed that folder.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "output.h"
#include "process.h"
#include "emldatefix/repair_folder.h"
#include "emldatefix/texts.h"
#include "translation.h"

#ifdef _WIN32
#include "emldatefix/windows_api.h"
// windows.h first: the others need its definitions.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "emldatefix/utf16.h"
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

// Why a backup folder that overlaps the folder to repair is refused.
std::string Refusal(const Options& options, Output& output, emldatefix::Overlap overlap) {
  using emldatefix::Overlap;
  const std::string backup = output.Shown(stderr, options.backup_folder);
  const std::string folder = output.Shown(stderr, options.folder);
  switch (overlap) {
    case Overlap::kSame:
      return "the backup folder " + backup + " is the folder to repair";
    case Overlap::kBackupInsideFolder:
      return "the backup folder " + backup + " lies inside the folder to repair " + folder;
    case Overlap::kFolderInsideBackup:
    case Overlap::kNone:
      break;
  }
  return "the folder to repair " + folder + " lies inside the backup folder " + backup;
}

// "2 files", "1 folder", "2 files and 1 folder".
std::string FailedCount(std::int64_t files, std::int64_t folders) {
  const auto counted = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (folders == 0) return counted(files, "file", "files");
  if (files == 0) return counted(folders, "folder", "folders");
  return counted(files, "file", "files") + " and " + counted(folders, "folder", "folders");
}

int Run(const Options& options, Output& output) {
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
  std::int64_t failed_files = 0;
  std::int64_t failed_folders = 0;
  run.on_failed = [&](const emldatefix::Error& error) {
    output.Error(error.path(), error.what());
    ++(error.subject() == emldatefix::ErrorSubject::kFolder ? failed_folders : failed_files);
  };
  run.on_progress = [&output](const emldatefix::Progress& progress) { output.Progress(progress); };
  int status = 0;
  bool stopped = false;
  output.StartProgress();
  try {
    const emldatefix::RunResult result = emldatefix::RepairFolder(options.folder, run);
    output.EraseProgress();
    stopped = result.stopped;
    // A stopped run is told below.
    if (!result.stopped && !options.dry_run) {
      output.Line(report, emldatefix::ReportText(result.RepairedCount));
    }
  } catch (const emldatefix::OverlapError& error) {
    output.EraseProgress();
    output.Line(stderr, "emldatefix-cli: " + Refusal(options, output, error.overlap()));
    status = 2;
  } catch (const emldatefix::Error& error) {
    output.Error(error.path(), error.what());
    status = 1;
  } catch (const std::exception& error) {
    output.Error("", error.what());
    status = 1;
  }
  output.EraseProgress();
  if (failed_files + failed_folders > 0) {
    output.Line(stderr, "emldatefix-cli: " + FailedCount(failed_files, failed_folders) +
                            (options.dry_run ? " would fail" : " failed"));
    if (status == 0) status = 1;
  }
  // Stopped by a signal only where the run had files left: one that came after the last file
  // stopped nothing.
  if (const int signal = emldatefix::StopSignals::Received(); stopped && signal != 0) {
    return 128 + signal;
  }
  if (output.failure() != 0) return OutputFailed(output, output.failure());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Without them, a message could receive what the program prints: nothing is touched.
  if (!emldatefix::KeepStandardDescriptors()) return 1;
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
