// emldatefix-cli --backup DIR: each original kept under DIR at its path below the folder, a hard
// link on the same file system and a copy on another, in place before the message changes (killed
// at any moment, a message that reads new has its backup, and a second run finishes the work); an
// existing backup never overwritten; a backup folder that overlaps the folder refused before the
// run; a dry run makes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "mounts.h"
#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

struct stat StatOf(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
  return status;
}

// Every file below `folder`, by its path below it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    files[entry.path().lexically_relative(folder).string()] = ReadBytes(entry.path().string());
  }
  return files;
}

TEST(Backup, KeepsEachOriginalAsAHardLinkOrAsACopyOnAnotherFileSystem) {
  for (const bool other_file_system : {false, true}) {
    SCOPED_TRACE(other_file_system ? "on a tmpfs" : "on the same file system");
    TempFolder root;
    const std::string folder = root.PathOf("mail");
    std::filesystem::create_directories(folder + "/sub/deeper");
    WriteBytes(folder + "/a.eml", kOld);
    WriteBytes(folder + "/c.eml", kCurrent);
    WriteBytes(folder + "/sub/deeper/b.eml", kOld);
    ASSERT_EQ(::chmod((folder + "/a.eml").c_str(), 0640), 0);
    std::filesystem::create_directory(root.PathOf("other"));
    std::unique_ptr<ScopedMount> tmpfs;
    if (other_file_system) {
      tmpfs = ScopedMount::Tmpfs(root.PathOf("other"), 1024 * 1024);
      if (!tmpfs) {
        std::cout << "skipped: this machine does not let the test mount a tmpfs\n";
        continue;
      }
    }
    // Folders on the way are made.
    const std::string backup = root.PathOf("other/backup/of mail");
    const struct stat a_before = StatOf(folder + "/a.eml");
    const struct stat b_before = StatOf(folder + "/sub/deeper/b.eml");

    const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-rv", "--backup=" + backup, folder});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              folder + "/a.eml\n" + folder + "/sub/deeper/b.eml\n2個のファイルを修正しました.\n");
    EXPECT_EQ(ReadBytes(folder + "/a.eml"), kNew);
    EXPECT_EQ(ReadBytes(folder + "/sub/deeper/b.eml"), kNew);
    EXPECT_EQ(FilesBelow(backup),
              (std::map<std::string, std::string>{{"a.eml", kOld}, {"sub/deeper/b.eml", kOld}}));
    const struct stat a_kept = StatOf(backup + "/a.eml");
    const struct stat b_kept = StatOf(backup + "/sub/deeper/b.eml");
    EXPECT_EQ(a_kept.st_mode & 07777, 0640u);
    if (other_file_system) {
      EXPECT_NE(a_kept.st_dev, a_before.st_dev);
    } else {
      // The original file itself, under a second name that is now its only one.
      EXPECT_EQ(a_kept.st_ino, a_before.st_ino);
      EXPECT_EQ(b_kept.st_ino, b_before.st_ino);
      EXPECT_EQ(a_kept.st_nlink, 1u);
    }
    EXPECT_NE(StatOf(folder + "/a.eml").st_ino, a_before.st_ino);

    // Restoring is a plain copy back.
    ASSERT_EQ(RunProgram({"/bin/cp", "-a", backup + "/.", folder + "/"}).status, 0);
    EXPECT_EQ(ReadBytes(folder + "/a.eml"), kOld);
    EXPECT_EQ(ReadBytes(folder + "/sub/deeper/b.eml"), kOld);
    EXPECT_EQ(ReadBytes(folder + "/c.eml"), kCurrent);
  }
}

TEST(Backup, AnExistingBackupIsNeverOverwrittenItsMessageFailsInstead) {
  for (const bool keep_going : {false, true}) {
    TempFolder root;
    const std::string folder = root.PathOf("mail");
    const std::string backup = root.PathOf("backup");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(backup);
    for (const char* name : {"a.eml", "b.eml", "c.eml"}) WriteBytes(folder + "/" + name, kOld);
    WriteBytes(backup + "/b.eml", "an earlier backup\r\n");

    const ProgramResult run =
        RunProgram({EMLDATEFIX_CLI, keep_going ? "-kb" : "-b", backup, folder});
    EXPECT_EQ(run.status, 1) << keep_going;
    const std::string error = "emldatefix-cli: " + backup + "/b.eml: I/O エラー (17)\n";
    EXPECT_EQ(run.err, keep_going ? error + "emldatefix-cli: 1 file failed\n" : error);
    EXPECT_EQ(run.out, keep_going ? "2個のファイルを修正しました.\n" : "");
    EXPECT_EQ(ReadBytes(folder + "/a.eml"), kNew);
    EXPECT_EQ(ReadBytes(folder + "/b.eml"), kOld);
    EXPECT_EQ(ReadBytes(folder + "/c.eml"), keep_going ? kNew : kOld);
    std::map<std::string, std::string> kept = {{"a.eml", kOld}, {"b.eml", "an earlier backup\r\n"}};
    if (keep_going) kept["c.eml"] = kOld;
    EXPECT_EQ(FilesBelow(backup), kept);
    EXPECT_EQ(FilesBelow(folder).size(), 3u);  // no copy left beside the messages
  }
}

TEST(Backup, AFolderThatOverlapsTheFolderToRepairIsRefusedBeforeTheRun) {
  // "R" stands for the test's folder, which holds mail/ (the folder to repair, with sub/), a link
  // to it, a link from it to elsewhere/, and elsewhere/.
  struct Case {
    std::string backup;
    std::string folder;
    std::string refusal;    // after "emldatefix-cli: "; empty when the run goes ahead
    std::string made = "";  // where the backups then are
  };
  const Case cases[] = {
      {"R/mail", "R/mail", "the backup folder R/mail is the folder to repair"},
      {"R/mail/", "R/mail", "the backup folder R/mail/ is the folder to repair"},
      {"R/mail/sub/..", "R/mail", "the backup folder R/mail/sub/.. is the folder to repair"},
      {"R/mail/old", "R/mail",
       "the backup folder R/mail/old lies inside the folder to repair R/mail"},
      {"R/mail/sub/../old", "R/mail",
       "the backup folder R/mail/sub/../old lies inside the folder to repair R/mail"},
      {"R/link/old", "R/mail",
       "the backup folder R/link/old lies inside the folder to repair R/mail"},
      {"R/mail/old", "R/link",
       "the backup folder R/mail/old lies inside the folder to repair R/link"},
      {"R", "R/mail", "the folder to repair R/mail lies inside the backup folder R"},
      {"R/mail/..", "R/link",
       "the folder to repair R/link lies inside the backup folder R/mail/.."},
      // Beside the folder, or below it only through a link that leads out of it: no overlap.
      {"R/old", "R/mail", "", "R/old"},
      {"R/mail-old", "R/mail", "", "R/mail-old"},
      {"R/mail/out/old", "R/mail", "", "R/elsewhere/old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--backup " + c.backup + " " + c.folder);
    TempFolder root;
    const auto expand = [&](const std::string& text) {
      std::string expanded;
      for (const char letter : text) {
        expanded += letter == 'R' ? root.path() : std::string(1, letter);
      }
      return expanded;
    };
    std::filesystem::create_directories(root.PathOf("mail/sub"));
    std::filesystem::create_directories(root.PathOf("elsewhere"));
    std::filesystem::create_directory_symlink("mail", root.PathOf("link"));
    std::filesystem::create_directory_symlink("../elsewhere", root.PathOf("mail/out"));
    WriteBytes(root.PathOf("mail/a.eml"), kOld);
    WriteBytes(root.PathOf("mail/sub/b.eml"), kOld);

    const ProgramResult run =
        RunProgram({EMLDATEFIX_CLI, "-r", "-b", expand(c.backup), expand(c.folder)});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(FilesBelow(expand(c.made)),
                (std::map<std::string, std::string>{{"a.eml", kOld}, {"sub/b.eml", kOld}}));
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "emldatefix-cli: " + expand(c.refusal) + "\n");
    EXPECT_EQ(ReadBytes(root.PathOf("mail/a.eml")), kOld);
    EXPECT_EQ(ReadBytes(root.PathOf("mail/sub/b.eml")), kOld);
    EXPECT_FALSE(std::filesystem::exists(root.PathOf("mail/old")));
    EXPECT_TRUE(std::filesystem::is_empty(root.PathOf("elsewhere")));
  }
}

TEST(Backup, ADryRunMakesNothing) {
  TempFolder root;
  const std::string folder = root.PathOf("mail");
  std::filesystem::create_directories(folder + "/sub");
  WriteBytes(folder + "/a.eml", kOld);
  WriteBytes(folder + "/sub/b.eml", kOld);
  const FileStamp before = StampOf(folder);
  const std::string backup = root.PathOf("backup");
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-rn", "-b", backup, folder});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, folder + "/a.eml\n" + folder + "/sub/b.eml\n");
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(root.Entries(), std::vector<std::string>{"mail"});
  const FileStamp after = StampOf(folder);
  EXPECT_EQ(after.modified_seconds, before.modified_seconds);
  EXPECT_EQ(after.modified_fraction, before.modified_fraction);
  EXPECT_EQ(FilesBelow(folder),
            (std::map<std::string, std::string>{{"a.eml", kOld}, {"sub/b.eml", kOld}}));
}

TEST(Backup, AnotherNameOfTheFolderOrOfAFolderInItIsNoBackupFolder) {
  // The folder to repair is "F" (a.eml, and m/x.eml below it); "D" is the backup folder. The
  // paths never show the overlap: mounts, or a message that is a link into D, make it.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> binds;  // what, where
    std::string refusal;  // after "emldatefix-cli: "; empty when the run fails a message instead
  };
  const Case cases[] = {
      {"D is F mounted again", {{"F", "D"}}, "the backup folder D is the folder to repair"},
      {"D mounted inside F",
       {{"D", "F/m/d"}},
       "the backup folder D lies inside the folder to repair F"},
      {"F mounted inside D, where backups of F/m would land",
       {{"F", "D/m"}},
       "the folder to repair F lies inside the backup folder D"},
      {"a message of F that is a link into D", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    const auto expand = [&](const std::string& text) {
      std::string expanded;
      for (const char letter : text) {
        expanded += letter == 'F'   ? root.PathOf("mail")
                    : letter == 'D' ? root.PathOf("backup")
                                    : std::string(1, letter);
      }
      return expanded;
    };
    std::filesystem::create_directories(expand("F/m/d"));
    std::filesystem::create_directories(expand("D/m"));
    WriteBytes(expand("F/m/x.eml"), kOld);
    if (c.binds.empty()) {
      WriteBytes(expand("D/a.eml"), kOld);
      std::filesystem::create_symlink(expand("D/a.eml"), expand("F/a.eml"));
    } else {
      WriteBytes(expand("F/a.eml"), kOld);
    }
    std::vector<std::unique_ptr<ScopedMount>> mounts;
    for (const auto& [what, where] : c.binds) {
      mounts.push_back(ScopedMount::Bind(expand(what), expand(where)));
    }
    if (!c.binds.empty() && mounts.back() == nullptr) {
      GTEST_SKIP() << "this machine does not let the test mount";
    }
    const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-rk", "-b", expand("D"), expand("F")});
    if (c.refusal.empty()) {
      // The link's target is the original itself, in its own folder: it never stands as its own
      // backup; the message fails and stays.
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "emldatefix-cli: " + expand("D/a.eml") +
                             ": I/O エラー (17)\nemldatefix-cli: 1 file failed\n");
      EXPECT_EQ(ReadBytes(expand("D/a.eml")), kOld);
      EXPECT_EQ(ReadBytes(expand("F/m/x.eml")), kNew);
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "emldatefix-cli: " + expand(c.refusal) + "\n");
    mounts.clear();
    // Nothing changed, nothing made.
    EXPECT_EQ(FilesBelow(expand("F")),
              (std::map<std::string, std::string>{{"a.eml", kOld}, {"m/x.eml", kOld}}));
    EXPECT_TRUE(FilesBelow(expand("D")).empty());
  }
}

TEST(Backup, TwoRunsAtOnceWithOneBackupFolderKeepEveryOriginal) {
  constexpr int kMessages = 200;
  for (int round = 0; round < 5; ++round) {
    TempFolder root;
    const std::string folder = root.PathOf("mail");
    const std::string backup = root.PathOf("backup");
    std::filesystem::create_directories(folder);
    for (int m = 0; m < kMessages; ++m) {
      WriteBytes(folder + "/m" + std::to_string(1000 + m) + ".eml", kOld);
    }
    const std::vector<std::string> command = {EMLDATEFIX_CLI, "-k", "-b", backup, folder};
    const pid_t first = StartProgram(command);
    const pid_t second = StartProgram(command);
    ::waitpid(first, nullptr, 0);
    ::waitpid(second, nullptr, 0);
    // Each message was replaced by one of them; its original is kept whichever it was.
    const std::map<std::string, std::string> kept = FilesBelow(backup);
    for (int m = 0; m < kMessages; ++m) {
      std::string name = "m";  // appended, not added: GCC 12 warns wrongly of overlap in a sum
      name += std::to_string(1000 + m);
      name += ".eml";
      EXPECT_EQ(ReadBytes(folder + "/" + name), kNew) << round << ": " << name;
      ASSERT_EQ(kept.count(name), 1u) << round << ": " << name << " has no backup";
      EXPECT_EQ(kept.at(name), kOld) << round << ": " << name;
    }
  }
}

// How many files below `folder` have a temporary name (copies being written), and how many have
// another (backups kept).
std::pair<int, int> FilesNow(const std::string& folder) {
  std::pair<int, int> files;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_directory(error)) continue;
    ++(entry->path().filename().string().starts_with(".emldatefix-") ? files.first : files.second);
  }
  return files;
}

TEST(Backup, KilledAtAnyMomentAMessageThatReadsNewHasItsBackup) {
  // Many messages in a few folders, so that kills land between and during their replacements,
  // the first of each folder long, so that its copy takes a while. The messages and their backups
  // on one tmpfs (links), then on two (copies): a tmpfs flushes at once, so that many kills fit in
  // a short test. Where no tmpfs may be mounted, the links are tried on the test's own file system.
  constexpr int kFolders = 3;
  constexpr int kPerFolder = 20;
  std::map<std::string, std::pair<std::string, std::string>> messages;  // old and new bytes
  for (int f = 0; f < kFolders; ++f) {
    for (int m = 0; m < kPerFolder; ++m) {
      const std::string body = m == 0 ? Lines(2 << 20) : "Hello.\r\n";
      std::string name = "f";
      name += std::to_string(f);
      name += "/m";
      name += std::to_string(100 + m);
      name += ".eml";
      messages[name] = {Message(kOldDate, body), Message(kNewDate, body)};
    }
  }
  for (const bool other_file_system : {false, true}) {
    SCOPED_TRACE(other_file_system ? "copies" : "links");
    TempFolder root;
    std::filesystem::create_directory(root.PathOf("fs"));
    std::filesystem::create_directory(root.PathOf("other"));
    const std::unique_ptr<ScopedMount> tmpfs = ScopedMount::Tmpfs(root.PathOf("fs"), 32 << 20);
    std::unique_ptr<ScopedMount> other_tmpfs;
    if (other_file_system) other_tmpfs = ScopedMount::Tmpfs(root.PathOf("other"), 16 << 20);
    if (other_file_system && !other_tmpfs) {
      std::cout << "skipped: this machine does not let the test mount a tmpfs\n";
      continue;
    }
    const std::string folder = root.PathOf("fs/mail");
    for (int f = 0; f < kFolders; ++f) {
      std::filesystem::create_directories(folder + "/f" + std::to_string(f));
    }
    // Beside the messages, or on another file system.
    const std::string backup = root.PathOf(other_file_system ? "other/backup" : "fs/backup");
    // A kill during a replacement may leave a stray temporary file beside the messages; the
    // strays of one kill are cleared before the next, or the 2 MiB ones fill the tmpfs.
    const auto reset = [&] {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(".emldatefix-")) std::filesystem::remove(entry.path());
      }
      for (const auto& [name, bytes] : messages) WriteBytes(folder + "/" + name, bytes.first);
      std::filesystem::remove_all(backup);
    };
    const std::vector<std::string> command = {EMLDATEFIX_CLI, "-r", "-b", backup, folder};

    // One whole run gives the span of time over which the kills are spread.
    reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram(command).status, 0);
    const auto span = std::chrono::steady_clock::now() - start;

    // Spread over the run; then each at a moment watched for: once half the backups are kept,
    // and, with copies, while a copy is seen under way.
    constexpr int kKills = 20;
    constexpr int kAimedKills = 5;
    int mid_run = 0;   // kills that left some messages new and some old
    int mid_copy = 0;  // kills that left a copy half-written among the backups
    const int kills = kKills + (other_file_system ? 2 : 1) * kAimedKills;
    for (int kill = 0; kill < kills; ++kill) {
      reset();
      const pid_t pid = StartProgram(command);
      const auto given_up = std::chrono::steady_clock::now() + span * 10;
      if (kill < kKills) {
        std::this_thread::sleep_for(span * kill / (kKills - 2));  // the last two after the end
      } else if (kill < kKills + kAimedKills) {
        while (FilesNow(backup).second < static_cast<int>(messages.size()) / 2 &&
               std::chrono::steady_clock::now() < given_up) {
        }
      } else {
        while (FilesNow(backup).first == 0 && std::chrono::steady_clock::now() < given_up) {
        }
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);

      std::map<std::string, std::string> kept;
      if (std::filesystem::exists(backup)) kept = FilesBelow(backup);
      int new_seen = 0;
      for (const auto& [name, bytes] : messages) {
        const std::string now = ReadBytes(folder + "/" + name);
        EXPECT_TRUE(now == bytes.first || now == bytes.second) << "kill " << kill << ": " << name;
        if (now != bytes.second) continue;
        ++new_seen;
        EXPECT_EQ(kept.count(name), 1u) << "kill " << kill << ": " << name << " has no backup";
      }
      mid_run += new_seen > 0 && new_seen < static_cast<int>(messages.size());
      // A backup holds the old bytes whole, whether or not its message was replaced yet; a copy
      // killed half-way is a stray temporary file, never a backup's name.
      bool stray = false;
      for (const auto& [name, bytes] : kept) {
        if (name.substr(name.rfind('/') + 1).starts_with(".emldatefix-")) {
          stray = true;
        } else {
          EXPECT_EQ(bytes, messages.at(name).first) << "kill " << kill << ": " << name;
        }
      }
      mid_copy += stray;
      // Run again with the same backup folder, the run finishes the work: the backups the killed
      // run made stand as they are.
      const ProgramResult again = RunProgram(command);
      ASSERT_EQ(again.status, 0) << "kill " << kill << ": " << again.err;
      kept = FilesBelow(backup);
      for (const auto& [name, bytes] : messages) {
        EXPECT_EQ(ReadBytes(folder + "/" + name), bytes.second) << "kill " << kill << ": " << name;
        EXPECT_EQ(kept[name], bytes.first) << "kill " << kill << ": " << name;
      }
    }
    // The kills landed where they are meant to.
    EXPECT_GT(mid_run, 0);
    if (other_file_system) {
      EXPECT_GT(mid_copy, 0);
    }
    std::cout << kills << " kills over "
              << std::chrono::duration_cast<std::chrono::milliseconds>(span).count()
              << " ms: " << mid_run << " in the middle of the run, " << mid_copy
              << " while a copy was written\n";
  }
}

}  // namespace
}  // namespace emldatefix
