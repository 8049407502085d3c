// emldatefix-cli end to end: the bytes it prints and its exit status.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::Message;
using testing::TempFolder;

using Result = testing::ProgramResult;

Result RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), EMLDATEFIX_CLI);
  return testing::RunProgram(std::move(args));
}

const std::string kOld = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
const std::string kNew = Message("Date: Thu, 01 Jan 1998 12:34:56 +0900");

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

  const Result again = RunCli({folder.path()});
  EXPECT_EQ(again.out, "0個のファイルを修正しました.\n");
}

TEST(Cli, APathThatNamesNoFolderIsRefusedBeforeAnyRun) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  for (const std::string& path : {folder.PathOf("missing"), folder.PathOf("a.eml")}) {
    const Result result = RunCli({path});
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "不正なファイル名です.\n");
  }
  EXPECT_EQ(folder.Read("a.eml"), kOld);
}

TEST(Cli, AnErrorGoesToStandardErrorWithStatusOne) {
  struct Case {
    std::string b;  // the content of b.eml
    mode_t mode;
    std::string err;
  };
  const Case cases[] = {
      {"", 0644, "リストのインデックスが範囲を超えています (0)\n"},
      {kOld, 0444, "ファイルへのアクセスが拒否されました.\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    ::chmod(folder.Write("b.eml", c.b).c_str(), c.mode);
    folder.Write("c.eml", kOld);
    const Result result = RunCli({"--verbose", folder.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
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
  const std::string listed = folder.PathOf("a.eml") + "\n" + folder.PathOf("c.eml") + "\n";

  const Result dry = RunCli({"--dry-run", folder.path()});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, listed);
  EXPECT_EQ(folder.Read("a.eml"), kOld);

  const Result verbose = RunCli({folder.path(), "--verbose"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out, listed + "2個のファイルを修正しました.\n");
  EXPECT_EQ(folder.Read("c.eml"), kNew);
}

TEST(Cli, BadArgumentsPrintUsageWithStatusTwo) {
  const std::vector<std::string> cases[] = {
      {}, {""}, {"a", "b"}, {"--frobnicate", "a"}, {"-v", "a"},
  };
  for (const auto& args : cases) {
    const Result result = RunCli(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: emldatefix-cli"), std::string::npos);
  }
  const Result help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: emldatefix-cli", 0), 0u);
  const Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("emldatefix-cli ", 0), 0u);
}

TEST(Cli, AFolderStartingWithADashIsReachedAfterDoubleDash) {
  TempFolder folder;
  std::filesystem::create_directory(folder.PathOf("-mail"));
  folder.Write("-mail/a.eml", kOld);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const Result result = RunCli({"--", "-mail"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1個のファイルを修正しました.\n");
}

}  // namespace
}  // namespace emldatefix
