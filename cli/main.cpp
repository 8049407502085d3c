// emldatefix-cli: repairs one folder from the command line, the way the desktop program does once
// its user has confirmed that folder.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "repair/errors.h"
#include "repair/repair_folder.h"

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
  std::fwrite(text.data(), 1, text.size(), stream);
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
