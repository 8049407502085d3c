// Names that a shell, a terminal or a format string would take for something else: each is listed,
// opened, repaired and printed back as the bytes it is, and nothing else happens.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

TEST(HostileNames, AreListedOpenedAndReportedAsBytes) {
  std::vector<std::string> names = {
      "new\nline.eml",
      "carriage\rreturn.eml",
      "\xff\xfe\x80 not utf-8.eml",
      "-rf.eml",
      "--help.eml",
      "-.eml",
      "$(touch pwned) `touch pwned2`; rm -rf x | y & z.eml",
      "* ? [a-z] ~ {a,b}.eml",
      "%s%n%x%d.eml",
      "\x1b[31mred\x1b[0m.eml",
      "tab\there.eml",
      "back\\slash.eml",
      " .eml",
      std::string(251, 'x') + ".eml",  // 255 bytes, the longest name
  };
  std::sort(names.begin(), names.end());
  TempFolder folder;
  // The folder's name is hostile as well.
  const std::string mail = folder.PathOf("-mail\n\xff");
  std::filesystem::create_directory(mail);
  for (const std::string& name : names) WriteBytes(mail + "/" + name, kOld);

  std::string listed;
  for (const std::string& name : names) listed += mail + "/" + name + "\n";
  const ProgramResult dry = RunProgram({EMLDATEFIX_CLI, "--dry-run", mail});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, listed);
  for (const std::string& name : names) EXPECT_EQ(ReadBytes(mail + "/" + name), kOld) << name;

  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "--verbose", mail});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, listed + std::to_string(names.size()) + "個のファイルを修正しました.\n");
  for (const std::string& name : names) EXPECT_EQ(ReadBytes(mail + "/" + name), kNew) << name;

  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(mail)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, names);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"-mail\n\xff"});
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace emldatefix
