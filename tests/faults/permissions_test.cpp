// A folder that refuses new files, and a message this user may not write: the run ends with access
// denied at the first message it would rewrite, and changes nothing there or after it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "mounts.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

const std::string kDenied = "ファイルへのアクセスが拒否されました.\n";

// The start of a command line that runs a program as the user nobody; empty where that is not
// possible (not root, no setpriv).
std::vector<std::string> AsNobody() {
  const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups"};
  if (::geteuid() != 0 || ::access(prefix[0].c_str(), X_OK) != 0) return {};
  std::vector<std::string> probe = prefix;
  probe.push_back("/bin/true");
  return RunProgram(probe).status == 0 ? prefix : std::vector<std::string>{};
}

void GiveToNobody(const std::string& path) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

TEST(Permissions, AReadOnlyFolderIsLeftAsItWas) {
  TempFolder folder;
  const std::string mail = folder.PathOf("mail");
  std::filesystem::create_directory(mail);
  WriteBytes(mail + "/a.eml", kCurrent);
  WriteBytes(mail + "/b.eml", kOld);
  WriteBytes(mail + "/c.eml", kOld);
  const auto read_only = ScopedMount::ReadOnly(mail);
  if (!read_only) GTEST_SKIP() << "this machine does not let the test mount a folder read-only";
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, mail});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kDenied);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadBytes(mail + "/a.eml"), kCurrent);
  EXPECT_EQ(ReadBytes(mail + "/b.eml"), kOld);
  EXPECT_EQ(ReadBytes(mail + "/c.eml"), kOld);
}

// Root may write anywhere; an ordinary user is held by the permission bits.
TEST(Permissions, AnOrdinaryUserIsRefusedWhereTheBitsForbidIt) {
  const std::vector<std::string> as_nobody = AsNobody();
  if (as_nobody.empty()) GTEST_SKIP() << "cannot run a program as the user nobody here";
  // a.eml is nobody's; b.eml and c.eml are root's, mode 0644.
  struct Case {
    std::string what;
    bool folder_is_nobodys;
    bool a_repaired;
  };
  const Case cases[] = {
      {"root's folder", false, false},
      {"nobody's folder, root's b.eml", true, true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(mail);
    WriteBytes(mail + "/a.eml", kOld);
    WriteBytes(mail + "/b.eml", kOld);
    WriteBytes(mail + "/c.eml", kOld);
    for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
      ASSERT_EQ(::chmod((mail + "/" + name).c_str(), 0644), 0);
    }
    if (c.folder_is_nobodys) GiveToNobody(mail);
    GiveToNobody(mail + "/a.eml");

    std::vector<std::string> command = as_nobody;
    command.insert(command.end(), {EMLDATEFIX_CLI, "--verbose", mail});
    const ProgramResult run = RunProgram(command);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, kDenied) << c.what;
    EXPECT_EQ(run.out, c.a_repaired ? mail + "/a.eml\n" : "") << c.what;
    EXPECT_EQ(ReadBytes(mail + "/a.eml"), c.a_repaired ? kNew : kOld) << c.what;
    EXPECT_EQ(ReadBytes(mail + "/b.eml"), kOld) << c.what;
    EXPECT_EQ(ReadBytes(mail + "/c.eml"), kOld) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 3) << c.what;
  }
}

}  // namespace
}  // namespace emldatefix
