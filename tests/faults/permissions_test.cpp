// A folder that refuses new files, and a message this user may not write: the run ends with access
// denied at the first message it would rewrite, and changes nothing there or after it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "emldatefix/errors.h"
#include "mounts.h"
#include "emldatefix/repair_folder.h"
#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

// The error line for the file `path`, refused.
std::string Denied(const std::string& path) {
  return "emldatefix-cli: " + path + ": ファイルへのアクセスが拒否されました.\n";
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
  EXPECT_EQ(run.err, Denied(mail + "/b.eml"));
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
    EXPECT_EQ(run.err, Denied(mail + (c.a_repaired ? "/b.eml" : "/a.eml"))) << c.what;
    EXPECT_EQ(run.out, c.a_repaired ? mail + "/a.eml\n" : "") << c.what;
    EXPECT_EQ(ReadBytes(mail + "/a.eml"), c.a_repaired ? kNew : kOld) << c.what;
    EXPECT_EQ(ReadBytes(mail + "/b.eml"), kOld) << c.what;
    EXPECT_EQ(ReadBytes(mail + "/c.eml"), kOld) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 3) << c.what;
  }
}

TEST(Permissions, ADryRunIsRefusedWhereTheRenameWouldBe) {
  // In a folder with the sticky bit, only a file's owner (or the folder's) may rename over it,
  // however writable the file: the dry run must say what the run will meet.
  const std::vector<std::string> as_nobody = AsNobody();
  if (as_nobody.empty()) GTEST_SKIP() << "cannot run a program as the user nobody here";
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string mail = folder.PathOf("mail");
  std::filesystem::create_directory(mail);
  ASSERT_EQ(::chmod(mail.c_str(), 01777), 0);
  WriteBytes(mail + "/m.eml", kOld);
  ASSERT_EQ(::chmod((mail + "/m.eml").c_str(), 0666), 0);
  for (const bool dry_run : {true, false}) {
    std::vector<std::string> command = as_nobody;
    command.push_back(EMLDATEFIX_CLI);
    if (dry_run) command.push_back("--dry-run");
    command.push_back(mail);
    const ProgramResult run = RunProgram(command);
    EXPECT_EQ(run.status, 1) << dry_run;
    EXPECT_EQ(run.err, Denied(mail + "/m.eml")) << dry_run;
    EXPECT_EQ(run.out, "") << dry_run;
  }
  EXPECT_EQ(ReadBytes(mail + "/m.eml"), kOld);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 1);
}

TEST(Permissions, ALinkSwappedByAnotherUserNeverRedirectsRootsReplacement) {
  // Root repairs a folder that nobody may write. Meanwhile nobody flips a.eml between a link to
  // their own message, which needs repair, and a link to a file only root may read. Whatever
  // root reads, the replacement may only ever replace that very file: the root-only file never
  // changes.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as root against the user nobody";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string secret = folder.PathOf("secret");
  std::filesystem::create_directory(secret);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  const std::string secret_text = "root's own text\r\n";
  WriteBytes(secret + "/root.eml", secret_text);
  ASSERT_EQ(::chmod((secret + "/root.eml").c_str(), 0600), 0);
  const std::string mail = folder.PathOf("mail");
  std::filesystem::create_directory(mail);
  WriteBytes(mail + "/own.eml", kOld);
  for (const std::string& path : {mail, mail + "/own.eml"}) {
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  }
  std::filesystem::create_symlink("own.eml", mail + "/a.eml");

  const pid_t flipper = ::fork();
  if (flipper == 0) {
    // As nobody: flip the link as fast as possible, and give the own message its old year back
    // whenever a run has repaired it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup->gr_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      ::_exit(2);
    }
    const int dir = ::open(mail.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string targets[] = {"own.eml", secret + "/root.eml"};
    for (unsigned long i = 0;; ++i) {
      (void)!::symlinkat(targets[i % 2].c_str(), dir, "flip");
      ::renameat(dir, "flip", dir, "a.eml");
      if (i % 64 == 0) {
        const int fd = ::openat(dir, "own.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          (void)!::write(fd, kOld.data(), kOld.size());
          ::close(fd);
          ::renameat(dir, "own.new", dir, "own.eml");
        }
      }
    }
  }
  ASSERT_GT(flipper, 0);
  int repaired = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int run = 0; run < 2000 && std::chrono::steady_clock::now() < end; ++run) {
    try {
      repaired += RepairFolder(mail).RepairedCount;
    } catch (const Error&) {
      // A name that changed between its read and its commit: nothing was replaced.
    }
  }
  ::kill(flipper, SIGKILL);
  ::waitpid(flipper, nullptr, 0);
  EXPECT_EQ(ReadBytes(secret + "/root.eml"), secret_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(secret), {}), 1);
  EXPECT_GT(repaired, 0);  // the runs did reach nobody's message
}

}  // namespace
}  // namespace emldatefix
