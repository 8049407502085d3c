// A run on a file system that fills up during a rewrite: it ends with the disk-full error at that
// file, which stays byte for byte as it was; no new file is left; files repaired before stay so.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "emldatefix/errors.h"
#include "mounts.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

const std::string kBigOld = Message(kOldDate, Lines(300 * 1024));
const std::string kBigNew = Message(kNewDate, Lines(300 * 1024));

std::size_t FreeBytes(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) throw std::runtime_error("statvfs failed");
  return static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
}

TEST(FullDisk, ARunOnAFullFileSystemEndsThereAndLosesNothing) {
  struct Case {
    std::size_t free_bytes;  // whole pages, left after the messages and a filler are written
    bool a_repaired;         // whether the small message before the large one still fits
  };
  const Case cases[] = {
      {0, false},
      {64 * 1024, true},
      {kBigOld.size() / 2 / 4096 * 4096, true},
      {kBigOld.size() / 4096 * 4096, true},  // short of the last page
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(mail);
    const auto tmpfs = ScopedMount::Tmpfs(mail, 2 * 1024 * 1024);
    if (!tmpfs) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    WriteBytes(mail + "/a.eml", kOld);
    WriteBytes(mail + "/b.eml", kBigOld);
    WriteBytes(mail + "/c.eml", kOld);
    WriteBytes(mail + "/filler", std::string(FreeBytes(mail) - c.free_bytes, 'f'));
    ASSERT_EQ(FreeBytes(mail), c.free_bytes);

    const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "--verbose", mail});
    EXPECT_EQ(run.status, 1) << c.free_bytes;
    // The first message that does not fit.
    EXPECT_EQ(run.err, "emldatefix-cli: " + mail + (c.a_repaired ? "/b.eml" : "/a.eml") +
                           ": ディスクがいっぱいです.\n");
    EXPECT_EQ(run.out, c.a_repaired ? mail + "/a.eml\n" : "");
    EXPECT_EQ(ReadBytes(mail + "/a.eml"), c.a_repaired ? kNew : kOld);
    EXPECT_EQ(ReadBytes(mail + "/b.eml"), kBigOld);
    EXPECT_EQ(ReadBytes(mail + "/c.eml"), kOld);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mail), {}), 4);

    // With room again, a second run finishes the work.
    std::filesystem::remove(mail + "/filler");
    const ProgramResult again = RunProgram({EMLDATEFIX_CLI, mail});
    EXPECT_EQ(again.out, std::to_string(c.a_repaired ? 2 : 3) + "個のファイルを修正しました.\n");
    EXPECT_EQ(ReadBytes(mail + "/b.eml"), kBigNew);
  }
}

// The same through the host layer, which needs no mount: the second rewrite of the run fails.
TEST(FullDisk, ADiskFullErrorFromTheHostEndsTheRunAtThatFile) {
  for (const std::size_t fail_after : {std::size_t{0}, std::size_t{70}, std::size_t{96 * 1024}}) {
    for (const bool at_commit : {false, true}) {
      TempFolder folder;
      folder.Write("a.eml", kOld);
      folder.Write("b.eml", kBigOld);
      folder.Write("c.eml", kOld);
      FaultyHost host;
      host.healthy_replacements = 1;
      host.fail_after_bytes = at_commit ? host.fail_after_bytes : fail_after;
      host.fail_commit = at_commit;
      EngineOptions options;
      options.host = &host;
      try {
        RepairFolder(folder.path(), options);
        ADD_FAILURE() << "the run did not fail";
      } catch (const IoError& error) {
        EXPECT_STREQ(error.what(), "ディスクがいっぱいです");
      }
      // A failed commit is met once its flush is done: before the next file's new content is
      // written beside it, or after, and that new file is then thrown away, never put in place.
      EXPECT_GE(host.replacements_started, 2);
      EXPECT_LE(host.replacements_started, at_commit ? 3 : 2);
      EXPECT_EQ(folder.Read("a.eml"), kNew);
      EXPECT_EQ(folder.Read("b.eml"), kBigOld);
      EXPECT_EQ(folder.Read("c.eml"), kOld);
      EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
    }
  }
}

}  // namespace
}  // namespace emldatefix
