// emldatefix-cli end to end: the bytes it prints and its exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::kCurrent;
using testing::kNew;
using testing::kOld;
using testing::Message;
using testing::TempFolder;

using Result = testing::ProgramResult;

// Takes the arguments by value, so that the program's path can be put in front of them as the
// first word of the command.
Result RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), EMLDATEFIX_CLI);
  return testing::RunProgram(std::move(args));
}

TEST(Cli, PrintsTheReportAfterARun) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", kOld);
  folder.Write("c.eml", kNew);
  const Result result = RunCli({folder.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "2個のファイルを修正しました.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(folder.Read("a.eml"), kNew);

  // A second run over the same folder finds nothing left to repair, and still prints its report,
  // with a count of zero.
  const Result again = RunCli({folder.path()});
  EXPECT_EQ(again.out, "0個のファイルを修正しました.\n");
}

// A missing path and a path to a plain file get the same message. The status is 1, not the 2 of a
// usage error, because the command line itself is well formed.
TEST(Cli, APathThatNamesNoFolderIsRefusedBeforeAnyRun) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  for (const std::string& path : {folder.PathOf("missing"), folder.PathOf("a.eml")}) {
    const Result result = RunCli({path});
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "emldatefix-cli: " + path + ": 不正なファイル名です.\n");
  }
  EXPECT_EQ(folder.Read("a.eml"), kOld);
}

// The failing file sits between two that can be repaired, so the test shows both sides of the
// stop: a.eml is already new when b.eml fails, and c.eml is never reached.
TEST(Cli, AnErrorGoesToStandardErrorWithStatusOne) {
  struct Case {
    std::string b;  // the content of b.eml
    mode_t mode;
    std::string err;
  };
  // An empty file has no lines, so asking for its first one fails with index 0. The second file
  // could be repaired, but its mode 0444 forbids writing.
  const Case cases[] = {
      {"", 0644, ": リストのインデックスが範囲を超えています (0)\n"},
      {kOld, 0444, ": ファイルへのアクセスが拒否されました.\n"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, since the run before has repaired a.eml and left a read-only
    // file behind.
    TempFolder folder;
    folder.Write("a.eml", kOld);
    ::chmod(folder.Write("b.eml", c.b).c_str(), c.mode);
    folder.Write("c.eml", kOld);
    const Result result = RunCli({"--verbose", folder.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "emldatefix-cli: " + folder.PathOf("b.eml") + c.err);
    EXPECT_EQ(result.out, folder.PathOf("a.eml") + "\n");  // the repair before, and no report
    EXPECT_EQ(folder.Read("a.eml"), kNew);
    EXPECT_EQ(folder.Read("c.eml"), kOld);
  }
}

TEST(Cli, VerboseAndDryRunPrintPaths) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", kNew);
  folder.Write("c.eml", kOld);
  // b.eml is already right, so it must not be listed. Both runs below are checked against this
  // same list, in name order.
  const std::string listed = folder.PathOf("a.eml") + "\n" + folder.PathOf("c.eml") + "\n";

  // The dry run has to come first: it leaves the files old, so the verbose run after it still has
  // the same two to repair. It prints paths but no report.
  const Result dry = RunCli({"--dry-run", folder.path()});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, listed);
  EXPECT_EQ(folder.Read("a.eml"), kOld);

  // Here the option follows the folder, which must work as well as the other way round.
  const Result verbose = RunCli({folder.path(), "--verbose"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out, listed + "2個のファイルを修正しました.\n");
  EXPECT_EQ(folder.Read("c.eml"), kNew);
}

TEST(Cli, CommandLines) {
  // What a command line does, seen from outside: "F" stands for a folder with a.eml to repair.
  enum class Outcome { kRun, kVerboseRun, kDryRun, kHelp, kVersion, kUsage };
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
  };
  // Options count from left to right: "--help --frobnicate" gives the help before the unknown
  // option is met, while "--frobnicate --help" is a usage error. With both -n and -v, the output
  // is that of a dry run.
  const Case cases[] = {
      {{"F"}, Outcome::kRun},
      {{"-v", "F"}, Outcome::kVerboseRun},
      {{"F", "--verbose"}, Outcome::kVerboseRun},
      {{"-n", "F"}, Outcome::kDryRun},
      {{"--dry-run", "F"}, Outcome::kDryRun},
      {{"-nv", "F"}, Outcome::kDryRun},
      {{"-vn", "--", "F"}, Outcome::kDryRun},
      // Without a failure, -k changes nothing; neither does -r without sub-folders.
      {{"-k", "F"}, Outcome::kRun},
      {{"--recursive", "F"}, Outcome::kRun},
      {{"-rkv", "F"}, Outcome::kVerboseRun},
      {{"-nr", "F"}, Outcome::kDryRun},
      {{"-h"}, Outcome::kHelp},
      {{"--help"}, Outcome::kHelp},
      {{"-nh", "F"}, Outcome::kHelp},
      {{"--help", "--frobnicate"}, Outcome::kHelp},
      {{"-V"}, Outcome::kVersion},
      {{"--version"}, Outcome::kVersion},
      {{}, Outcome::kUsage},
      {{""}, Outcome::kUsage},
      {{"F", "F"}, Outcome::kUsage},
      {{"--frobnicate", "F"}, Outcome::kUsage},
      {{"-x", "F"}, Outcome::kUsage},
      {{"-nx", "F"}, Outcome::kUsage},
      {{"--dry-run=yes", "F"}, Outcome::kUsage},
      {{"--frobnicate", "--help"}, Outcome::kUsage},
      {{"-n"}, Outcome::kUsage},
      {{"-b", "F"}, Outcome::kUsage},  // F is taken as DIR
      {{"--backup=", "F"}, Outcome::kUsage},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    std::vector<std::string> args = c.args;
    std::string line;
    for (std::string& arg : args) {
      // Added before "F" is replaced, so the trace shows the command line as the table has it, not
      // a temporary path.
      line += " " + arg;
      // Only an argument that is exactly "F" becomes the folder, so "F", "F" passes the same
      // folder twice.
      if (arg == "F") arg = folder.path();
    }
    SCOPED_TRACE("emldatefix-cli" + line);
    const Result result = RunCli(args);
    const std::string path = folder.PathOf("a.eml") + "\n";
    const std::string report = "1個のファイルを修正しました.\n";
    switch (c.outcome) {
      case Outcome::kRun:
      case Outcome::kVerboseRun:
      case Outcome::kDryRun:
        EXPECT_EQ(result.status, 0);
        // A plain run prints the report alone, a verbose one the path and then the report, a dry
        // run the path alone.
        EXPECT_EQ(result.out, c.outcome == Outcome::kRun          ? report
                              : c.outcome == Outcome::kVerboseRun ? path + report
                                                                  : path);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(folder.Read("a.eml"), c.outcome == Outcome::kDryRun ? kOld : kNew);
        // Goes on to the next case of the loop, past the check after the switch, which would fail
        // here: a real run has changed a.eml.
        continue;
      case Outcome::kHelp:
        EXPECT_EQ(result.status, 0);
        // A result of 0 from rfind with position 0 means that the output starts with this text.
        EXPECT_EQ(result.out.rfind("usage: emldatefix-cli", 0), 0u);
        EXPECT_NE(result.out.find("  -n, --dry-run "), std::string::npos);
        EXPECT_EQ(result.err, "");
        break;
      case Outcome::kVersion:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "emldatefix-cli " EMLDATEFIX_VERSION "\n");
        EXPECT_EQ(result.err, "");
        break;
      case Outcome::kUsage:
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // One line that names the problem, then where to read more; not the whole help.
        EXPECT_EQ(result.err.rfind("emldatefix-cli: ", 0), 0u);
        EXPECT_TRUE(result.err.ends_with("\nTry 'emldatefix-cli --help' for more information.\n"))
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        break;
    }
    // Reached for help, version and usage errors only: none of them may touch the folder, even
    // when it was named on the command line.
    EXPECT_EQ(folder.Read("a.eml"), kOld);
  }
}

// Only a relative path can start with a dash here, as the temporary folder's full path would hide
// it. The program is therefore run from inside that folder, with "--" to end the options.
TEST(Cli, AFolderStartingWithADashIsReachedAfterDoubleDash) {
  TempFolder folder;
  std::filesystem::create_directory(folder.PathOf("-mail"));
  folder.Write("-mail/a.eml", kOld);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const Result result = RunCli({"--", "-mail"});
  // The working directory belongs to the whole test process, so it is put back before anything
  // else runs and before the temporary folder goes away.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1個のファイルを修正しました.\n");
}

}  // namespace
}  // namespace emldatefix
