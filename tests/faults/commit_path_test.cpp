// The way a repaired message takes its original's place where only POSIX shows it: owners and
// modes, FIFOs, sockets and devices in a message's place, mounts, signals, read-ahead that must
// not wait, and links followed by hand. Each run is made on a real folder, through the system's
// host with one system call failing or a change made between two calls, and the folder is
// compared whole afterwards, leftovers included. The faults both hosts meet are in
// tests/engine/commit_faults_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "emldatefix/errors.h"
#include "host/posix/host_posix.h"
#include "mounts.h"
#include "process.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/messages.h"
#include "support/repair_file.h"
#include "support/test_calls.h"

namespace emldatefix {
namespace {

using namespace testing;

const std::string kBigOld = Message(kOldDate, Lines(300 * 1024));
const std::string kBigNew = Message(kNewDate, Lines(300 * 1024));
// What a read from the disk takes here, where the test says a message is not in memory.
constexpr std::chrono::microseconds kDiskWait{200};

using Snapshot = std::map<std::string, std::string>;

// Every entry under `root` by its path relative to it: a file by its bytes, a folder as "<dir>",
// a link as "-> <target>" (with "<root>" for `root` in the target).
void Take(const std::string& root, const std::filesystem::path& folder, const std::string& prefix,
          Snapshot& snapshot) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = prefix + entry.path().filename().string();
    const std::filesystem::file_status status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      std::string target = std::filesystem::read_symlink(entry.path()).string();
      if (target.starts_with(root)) target.replace(0, root.size(), "<root>");
      snapshot[name] = "-> " + target;
    } else if (std::filesystem::is_directory(status)) {
      snapshot[name] = "<dir>";
      Take(root, entry.path(), name + "/", snapshot);
    } else {
      snapshot[name] = ReadBytes(entry.path().string());
    }
  }
}

Snapshot Take(const std::string& root) {
  Snapshot snapshot;
  Take(root, root, "", snapshot);
  return snapshot;
}

// A run through the system's host over `calls`; the paths it reported repaired.
struct Outcome {
  std::int32_t count = -1;  // -1: the run ended with an error
  std::string error;        // its message
  bool stopped = false;     // the run was asked to stop
  std::vector<std::string> reported;
};

Outcome RunOver(const std::string& folder, TestCalls& calls, EngineOptions options = {}) {
  const std::unique_ptr<Host> host = MakePosixHost(calls);
  options.host = host.get();
  Outcome outcome;
  options.on_repaired = [&](const std::string& path) {
    outcome.reported.push_back(path.substr(path.rfind('/') + 1));
  };
  try {
    const RunResult result = RepairFolder(folder, options);
    outcome.count = result.RepairedCount;
    outcome.stopped = result.stopped;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

TEST(CommitPath, EachCopyIsOwnedThenModedThenFlushedBeforeItReplacesItsOriginal) {
  TempFolder folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml", "f.eml"}) {
    folder.Write(name, kOld);
  }
  TestCalls calls;
  // Until it has its owner and mode, a copy is this user's alone: it holds a message's text.
  std::vector<unsigned> modes_before_owner;
  std::mutex modes_mutex;  // the copies are flushed on threads of their own
  calls.before = [&](const std::string& call, const std::string& name) {
    struct stat copy;
    if (call == "fchown" && ::stat(folder.PathOf(name).c_str(), &copy) == 0) {
      const std::lock_guard lock(modes_mutex);
      modes_before_owner.push_back(copy.st_mode & 07777);
    }
  };
  EXPECT_EQ(RunOver(folder.path(), calls).count, 6);
  EXPECT_EQ(modes_before_owner, std::vector<unsigned>(6, 0600u));
  const std::vector<std::string> log = calls.Log();
  const auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  const std::vector<std::string> renames = calls.Calls("renameat");
  ASSERT_EQ(renames.size(), 6u);
  for (const std::string& rename : renames) {
    // "renameat <copy> <name>"
    const std::string copy = rename.substr(9, rename.find(' ', 9) - 9);
    const std::string name = rename.substr(rename.rfind(' ') + 1);
    const auto order = {at("fchown " + copy), at("fchmod " + copy), at("fsync " + copy),
                        at("close " + copy),  at("statx " + name),  at(rename)};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << rename;
    EXPECT_LT(at(rename), static_cast<long>(log.size())) << rename;
    EXPECT_LT(at("fsync " + copy), static_cast<long>(log.size())) << copy << " was never flushed";
  }
}

TEST(CommitPath, ADryRunCreatesNothing) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", kCurrent);
  std::filesystem::create_symlink("a.eml", folder.PathOf("c.eml"));
  struct stat before;
  ASSERT_EQ(::stat(folder.path().c_str(), &before), 0);
  TestCalls calls;
  EngineOptions options;
  options.dry_run = true;
  const Outcome outcome = RunOver(folder.path(), calls, options);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.reported, std::vector<std::string>{"a.eml"});
  for (const std::string& entry : calls.Log()) {
    EXPECT_FALSE(entry.starts_with("renameat") || entry.starts_with("unlinkat") ||
                 entry.find(".emldatefix-") != std::string::npos)
        << entry;
  }
  struct stat after;
  ASSERT_EQ(::stat(folder.path().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(folder.Read("a.eml"), kOld);
}

// A process blocked in opening the FIFO `path` for writing, as long as nobody opens it for reading;
// killed when it goes.
class BlockedWriter {
 public:
  explicit BlockedWriter(const std::string& path) : pid_(::fork()) {
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0 && ::write(fd, "x", 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    // Until it waits in its open: the system call it is in is openat.
    const std::string in_call = "/proc/" + std::to_string(pid_) + "/syscall";
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ReadBytes(in_call).starts_with(std::to_string(SYS_openat) + " ") &&
           std::chrono::steady_clock::now() < given_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~BlockedWriter() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Whether it is still waiting: nobody opened the FIFO for reading.
  bool Waiting() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_;
};

TEST(CommitPath, WhatIsNoRegularFileIsRefusedUnread) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string unopened = "b.eml";  // the name it is looked at by, and never opened
  };
  const Case cases[] = {
      {"a socket",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a link to a device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }, "zero"},
      {"a link to a FIFO",
       [](const std::string& path) {
         ASSERT_EQ(::mkfifo((path + ".pipe").c_str(), 0644), 0);
         std::filesystem::create_symlink(path + ".pipe", path);
       },
       "b.eml.pipe"},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"a device made like /dev/zero (as root)",
       [](const std::string& path) { ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)); }},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    c.make(folder.PathOf("b.eml"));
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder.PathOf("b.eml")))) {
      continue;  // a device, where this user may not make one
    }
    folder.Write("c.eml", kOld);
    // A program waiting to write into the FIFO would be let go by any open of it.
    std::unique_ptr<BlockedWriter> writer;
    const std::string pipe = folder.PathOf(c.unopened);
    if (std::filesystem::is_fifo(pipe)) writer = std::make_unique<BlockedWriter>(pipe);
    TestCalls calls;
    const Outcome outcome = RunOver(folder.path(), calls);
    EXPECT_EQ(outcome.error, "ファイルへのアクセスが拒否されました") << c.what;
    EXPECT_EQ(outcome.reported, std::vector<std::string>{"a.eml"}) << c.what;
    // Looked at, never opened.
    const std::vector<std::string> log = calls.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "openat " + c.unopened), 0) << c.what;
    EXPECT_EQ(std::count(log.begin(), log.end(), "read b.eml"), 0) << c.what;
    EXPECT_EQ(std::count(log.begin(), log.end(), "preadv2 b.eml"), 0) << c.what;
    EXPECT_TRUE(writer == nullptr || writer->Waiting()) << c.what;
    EXPECT_EQ(folder.Read("c.eml"), kOld);
  }
}

TEST(CommitPath, WhatIsNoRegularFileWhenItsTurnComesIsNeverRead) {
  // b.eml is a message when the folder is listed, and something else by the time the run, or a
  // thread working ahead for it, gets to it: a FIFO with a program waiting to write into it, or a
  // device made like /dev/zero, /dev/urandom or /dev/null. The listing showed a regular file, so
  // it is opened as tar opens a file (without waiting, never as a terminal) and refused unread
  // once its descriptor shows what it is: the run ends there as for one listed so, and nothing is
  // ever read from b.eml. (That open lets the FIFO's writer go, as any reader's would.)
  struct Thing {
    const char* what;
    std::function<bool(const std::string& path)> make;  // false where the system refuses it
  };
  const auto device = [](unsigned minor) {
    return [minor](const std::string& path) {
      return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0;
    };
  };
  const Thing things[] = {
      {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
      {"a device like /dev/zero", device(5)},
      {"a device like /dev/urandom", device(9)},
      {"a device like /dev/null", device(3)},
  };
  enum class Way { kOneAtATime, kWorkingAhead, kOnTmpfs };
  for (const Way way : {Way::kOneAtATime, Way::kWorkingAhead, Way::kOnTmpfs}) {
    for (const Thing& thing : things) {
      SCOPED_TRACE(std::string(thing.what) + (way == Way::kOneAtATime     ? ", one at a time"
                                              : way == Way::kWorkingAhead ? ", working ahead"
                                                                          : ", on a tmpfs"));
      TempFolder folder;
      const std::string mail = folder.PathOf("mail");
      std::filesystem::create_directory(mail);
      std::unique_ptr<ScopedMount> tmpfs;
      if (way == Way::kOnTmpfs) {
        tmpfs = ScopedMount::Tmpfs(mail, 1 << 20);
        if (!tmpfs) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
      }
      for (const char* name : {"a.eml", "b.eml", "c.eml"}) WriteBytes(mail + "/" + name, kOld);
      TestCalls calls;
      std::unique_ptr<BlockedWriter> writer;
      std::atomic<bool> made = false;
      calls.after = [&](const std::string& call, const std::string&) {
        if (call != "closedir" || made) return;
        made = true;
        std::filesystem::remove(mail + "/b.eml");
        if (!thing.make(mail + "/b.eml")) return;
        if (std::filesystem::is_fifo(mail + "/b.eml")) {
          writer = std::make_unique<BlockedWriter>(mail + "/b.eml");
        }
      };
      EngineOptions options;
      options.work_ahead = way == Way::kOneAtATime ? 0 : kWorkAheadWindow;
      options.work_ahead_always = way != Way::kOneAtATime;
      const Outcome outcome = RunOver(mail, calls, options);
      ASSERT_TRUE(made);
      if (!std::filesystem::exists(std::filesystem::symlink_status(mail + "/b.eml"))) {
        GTEST_SKIP() << "this machine does not let the test make " << thing.what;
      }
      EXPECT_EQ(outcome.error, "ファイルへのアクセスが拒否されました");
      EXPECT_EQ(outcome.reported, std::vector<std::string>{"a.eml"});
      const std::vector<std::string> log = calls.Log();
      for (const char* call : {"read", "preadv2"}) {
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string(call) + " b.eml"), 0) << call;
      }
      EXPECT_EQ(ReadBytes(mail + "/c.eml"), kOld);
    }
  }
}

TEST(CommitPath, NoOpenOfAMessageOrOfABackupEverWaits) {
  // Backups copied (the links refused, as between two file systems), and a FIFO, with a program
  // waiting to write into it, put by another user where the run reads next. An open that waited
  // would hang the run (the alarm ends the test then); any open lets the writer go.
  struct Case {
    const char* what;
    std::string when;   // the call before which the FIFO is put in place
    std::string where;  // where it is put
    std::string error;
    Snapshot after;  // the entries besides the FIFO and mail/x
  };
  const Case cases[] = {
      {"over a.eml, just before its backup",
       "linkat a.eml a.eml",
       "mail/a.eml",
       "ファイルが見つかりません",
       {{"mail", "<dir>"}, {"backup", "<dir>"}}},
      {"over a.eml, while its backup is copied: the copy stays, all that is left of it",
       "futimens",
       "mail/a.eml",
       "ファイルが見つかりません",
       {{"mail", "<dir>"}, {"backup", "<dir>"}, {"backup/a.eml", kOld}}},
      {"at the backup's name, just before the copy takes it",
       "linkat .emldatefix-",
       "backup/a.eml",
       "I/O エラー (17)",
       {{"mail", "<dir>"}, {"mail/a.eml", kOld}, {"backup", "<dir>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directories(mail + "/x");
    WriteBytes(mail + "/a.eml", kOld);
    WriteBytes(mail + "/x/b.eml", kOld);
    const std::string pipe = folder.PathOf("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const BlockedWriter writer(pipe);
    TestCalls calls;
    calls.failures = {{"linkat", EXDEV, 0, ".eml "}};
    std::atomic<bool> put = false;  // every thread's calls look at it
    calls.before = [&](const std::string& call, const std::string& name) {
      if (!(call + " " + name).starts_with(c.when) || put.exchange(true)) return;
      std::filesystem::rename(pipe, folder.PathOf(c.where));
    };
    EngineOptions options;
    options.backup_folder = folder.PathOf("backup");
    ::alarm(60);
    const Outcome outcome = RunOver(mail, calls, options);
    ::alarm(0);
    EXPECT_TRUE(put);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(writer.Waiting());
    Snapshot after = Take(folder.path());
    after.erase(c.where);
    after.erase("mail/x");
    after.erase("mail/x/b.eml");
    after.erase("backup/x");
    after.erase("backup/x/b.eml");
    EXPECT_TRUE(after == c.after);
  }
}

// The outcome of examining the files of `folder` one at a time, each repair finished before the
// next file is opened.
Outcome OneByOne(const std::string& folder) {
  Outcome outcome;
  std::vector<FolderEntry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back({entry.path().filename().string()});
  }
  std::int32_t count = 0;
  EngineOptions options;
  options.on_repaired = [&](const std::string& path) {
    outcome.reported.push_back(path.substr(path.rfind('/') + 1));
  };
  try {
    for (const FolderEntry& entry : testing::MessageEntries(entries)) {
      RepairFile(folder + "/", entry.name, count, options);
    }
    outcome.count = count;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

TEST(CommitPath, LinksGiveWhatExaminingTheFilesOneByOneGives) {
  struct Case {
    const char* what;
    std::function<void(const std::string& mail)> make;
    std::int32_t count;  // -1: an error
  };
  const auto write = [](const std::string& path, const std::string& bytes) {
    WriteBytes(path, bytes);
  };
  const auto link = [](const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(target, path);
  };
  const Case cases[] = {
      {"a link before its target, three messages between",
       [&](const std::string& m) {
         link("z.eml", m + "/a.eml");
         for (const char* name : {"/b.eml", "/c.eml", "/d.eml", "/z.eml"}) write(m + name, kOld);
       },
       4},
      {"a link after its target",
       [&](const std::string& m) {
         write(m + "/a.eml", kOld);
         link("a.eml", m + "/z.eml");
       },
       1},
      {"two links to one target",
       [&](const std::string& m) {
         link("t.eml", m + "/l1.eml");
         link("t.eml", m + "/l2.eml");
         write(m + "/t.eml", kBigOld);
       },
       1},
      {"two hard links to one file",
       [&](const std::string& m) {
         write(m + "/a.eml", kOld);
         std::filesystem::create_hard_link(m + "/a.eml", m + "/b.eml");
       },
       2},
      {"a chain of links into another folder",
       [&](const std::string& m) {
         std::filesystem::create_directory(m + "/../store");
         write(m + "/../store/x.eml", kOld);
         link("../store/x.eml", m + "/step");
         link("step", m + "/a.eml");
         link(m + "/../store/x.eml", m + "/b.eml");  // the same file by an absolute path
       },
       1},
      {"a link to nothing",
       [&](const std::string& m) {
         write(m + "/a.eml", kOld);
         link("missing.eml", m + "/b.eml");
       },
       -1},
      {"a link to itself", [&](const std::string& m) { link("a.eml", m + "/a.eml"); }, -1},
  };
  for (const Case& c : cases) {
    // The same folder five times: 0 as one pipelined run, 1 one by one, 2 as a dry run (these
    // two work ahead once the disk has made them wait for the first two messages read), and 3
    // pipelined and 4 dry, working ahead from the first message on.
    const char* const ways[] = {"pipelined", "one by one", "the dry run", "working ahead",
                                "the dry run working ahead"};
    Outcome outcomes[5];
    Snapshot afters[5];
    for (int way = 0; way < 5; ++way) {
      TempFolder folder;
      const std::string mail = folder.PathOf("mail");
      std::filesystem::create_directory(mail);
      c.make(mail);
      const Snapshot before = Take(folder.path());
      TestCalls calls;
      // The disk makes the run wait for its first two messages.
      calls.failures = {{"preadv2", EAGAIN, 1}, {"preadv2", EAGAIN, 2}};
      calls.delays = {{"read", kDiskWait, 1}, {"read", kDiskWait, 2}};
      EngineOptions options;
      options.dry_run = way == 2 || way == 4;
      options.work_ahead_always = way >= 3;
      outcomes[way] = way == 1 ? OneByOne(mail) : RunOver(mail, calls, options);
      afters[way] = Take(folder.path());
      if (options.dry_run) {
        EXPECT_TRUE(afters[way] == before) << c.what << ": " << ways[way];
      }
    }
    for (int way = 0; way < 5; ++way) {
      EXPECT_EQ(outcomes[way].count, c.count) << c.what << ": " << ways[way];
      EXPECT_EQ(outcomes[way].error, outcomes[1].error) << c.what << ": " << ways[way];
      EXPECT_EQ(outcomes[way].reported, outcomes[1].reported) << c.what << ": " << ways[way];
    }
    EXPECT_TRUE(afters[0] == afters[1]) << c.what;
    EXPECT_TRUE(afters[3] == afters[1]) << c.what << ": working ahead";
    for (const auto& [name, bytes] : afters[0]) {
      EXPECT_TRUE(bytes != kOld || c.count == -1) << c.what << ": " << name << " not repaired";
    }
  }
}

TEST(CommitPath, AReplacedOriginalIsLetGoOfWithoutHoldingTheRun) {
  // Freeing a replaced original's blocks may wait for the disk: the last close of each original
  // off the run's thread, after its copy has taken its name, is held here until every message is
  // replaced. Meanwhile as many as kClosingAtOnce originals wait to be let go of; the others are let
  // go of at once, on the run's thread.
  constexpr int kMessages = 24;
  std::vector<std::string> names;
  TempFolder folder;
  for (int i = 0; i < kMessages; ++i) {
    names.push_back("m" + std::to_string(100 + i) + ".eml");
    folder.Write(names.back(), kOld);
  }
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int repaired = 0;
  std::set<std::string> renamed;
  std::vector<int> repaired_at_close;  // at each close of an original off the run's thread
  bool first_closed_off_the_run = false;
  int closed_on_the_run = 0;  // originals let go of on the run's thread
  int let_go = 0;             // originals let go of, on any thread
  TestCalls calls;
  calls.after = [&](const std::string& call, const std::string& name) {
    if (call != "renameat") return;
    const std::lock_guard lock(mutex);
    renamed.insert(name.substr(name.rfind(' ') + 1));
  };
  calls.before = [&](const std::string& call, const std::string& name) {
    if (call != "close") return;
    std::unique_lock lock(mutex);
    // Not the message's own descriptor, closed once it was read.
    if (!renamed.contains(name)) return;
    ++let_go;
    if (std::this_thread::get_id() == run_thread) {
      ++closed_on_the_run;
      return;
    }
    if (name == names.front()) first_closed_off_the_run = true;
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return repaired == kMessages; });
    repaired_at_close.push_back(repaired);
    // And a while longer, so that the run ends and lets its folders go while these originals
    // still wait to be let go of.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  EngineOptions options;
  options.on_progress = [&](const Progress& progress) {
    const std::lock_guard lock(mutex);
    repaired = static_cast<int>(progress.repaired);
    changed.notify_all();
  };
  EXPECT_EQ(RunOver(folder.path(), calls, options).count, kMessages);
  EXPECT_TRUE(first_closed_off_the_run);
  // Let go of after the run had gone on to the end while they waited, as many as the bound.
  EXPECT_EQ(repaired_at_close, std::vector<int>(kClosingAtOnce, kMessages));
  EXPECT_EQ(closed_on_the_run, kMessages - static_cast<int>(kClosingAtOnce));
  // Every one of them by the time the run returns.
  EXPECT_EQ(let_go, kMessages);
  for (const std::string& name : names) EXPECT_EQ(folder.Read(name), kNew) << name;
  EXPECT_EQ(folder.Entries().size(), names.size());
}

TEST(CommitPath, AMessageChangedAfterItWasReadAheadIsTakenAsItIsAtItsTurn) {
  // The run asks for m.eml and q.eml ahead (the disk made it wait for a.eml and b.eml: it reads
  // ahead from then on); just after each hint, m.eml is replaced by another message and q.eml
  // removed, before the run's turn comes to them.
  const std::string other = Message("Date: Fri, 31 Dec 2099 23:59:59 +0000", "other\r\n");
  const std::string other_new = Message("Date: Fri, 31 Dec 1999 23:59:59 +0000", "other\r\n");
  TempFolder folder;
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'z'; ++c) {
    names.push_back(std::string(1, c) + ".eml");
    folder.Write(names.back(), kOld);
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> hinted;
  const std::thread::id run_thread = std::this_thread::get_id();
  TestCalls calls;
  calls.failures = {{"preadv2", EAGAIN, 1, "a.eml"}, {"preadv2", EAGAIN, 1, "b.eml"}};
  calls.delays = {{"read", kDiskWait, 1, "a.eml"}, {"read", kDiskWait, 1, "b.eml"}};
  calls.after = [&](const std::string& call, const std::string& name) {
    // The hint's look at the file only, on a thread of the read ahead.
    if (call != "preadv2" || (name != "m.eml" && name != "q.eml")) return;
    if (std::this_thread::get_id() == run_thread) return;
    if (const std::lock_guard lock(mutex); hinted.contains(name)) return;
    if (name == "m.eml") {
      folder.Write("other", other);
      std::filesystem::rename(folder.PathOf("other"), folder.PathOf("m.eml"));
    } else {
      std::filesystem::remove(folder.PathOf("q.eml"));
    }
    const std::lock_guard lock(mutex);
    hinted.insert(name);
    changed.notify_all();
  };
  calls.before = [&](const std::string& call, const std::string& name) {
    if (call != "openat" || (name != "m.eml" && name != "q.eml")) return;
    if (std::this_thread::get_id() != run_thread) return;
    // The run's own turn: after the hint, whichever thread is faster.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return hinted.contains(name); });
  };
  EngineOptions options;
  options.keep_going = true;
  std::vector<std::string> failed;
  options.on_failed = [&](const Error& error) {
    failed.push_back(error.path().substr(error.path().rfind('/') + 1) + ": " + error.what());
  };
  const Outcome outcome = RunOver(folder.path(), calls, options);
  EXPECT_EQ(hinted, (std::set<std::string>{"m.eml", "q.eml"}));
  EXPECT_EQ(failed, std::vector<std::string>{"q.eml: ファイルが見つかりません"});
  EXPECT_EQ(outcome.count, 25);
  for (const std::string& name : names) {
    if (name == "q.eml") continue;
    EXPECT_EQ(folder.Read(name), name == "m.eml" ? other_new : kNew) << name;
  }
  EXPECT_EQ(folder.Entries().size(), names.size() - 1);
}

TEST(CommitPath, AThreadWorkingAheadAsksForAStartNotInMemoryAndTheRunReadsItAtItsTurn) {
  // No message's start is in memory: each first read that must not wait is refused. A thread
  // working ahead then asks the disk for it and goes on; it never waits for the disk itself.
  TempFolder folder;
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'l'; ++c) {
    names.push_back(std::string(1, c) + ".eml");
    folder.Write(names.back(), c % 3 == 0 ? kOld : kCurrent);
  }
  TestCalls calls;
  calls.failures = {{"preadv2", EAGAIN, 0}};
  calls.delays = {{"read", kDiskWait, 0}};
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> on_threads;  // name: calls, in their order
  std::map<std::string, int> read_by_run;
  calls.before = [&](const std::string& call, const std::string& name) {
    const std::string file = name.substr(name.rfind('/') + 1);
    if (!file.ends_with(".eml") || (call != "preadv2" && call != "read" && call != "fadvise")) {
      return;
    }
    const std::lock_guard lock(mutex);
    if (std::this_thread::get_id() == run_thread) {
      read_by_run[file] += call == "read";
    } else {
      on_threads[file].push_back(call);
    }
  };
  EngineOptions options;
  options.work_ahead_always = true;
  const Outcome outcome = RunOver(folder.path(), calls, options);
  EXPECT_EQ(outcome.count, 4);
  EXPECT_EQ(outcome.error, "");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(on_threads[name], (std::vector<std::string>{"preadv2", "fadvise"}));
    EXPECT_GE(read_by_run[name], 1);
    EXPECT_EQ(folder.Read(name), name[0] % 3 == 0 ? kNew : kCurrent);
  }
}

TEST(CommitPath, AFileSystemWithoutReadsFromMemoryIsAskedOnceAFolder) {
  // A file system in user space or a share refuses a read from memory only as unknown: the run
  // asks its folder once, and reads every message with plain reads from then on.
  TempFolder folder;
  for (char c = 'a'; c <= 'f'; ++c) {
    folder.Write(std::string(1, c) + ".eml", c == 'c' ? kOld : kCurrent);
  }
  TestCalls calls;
  calls.failures = {{"preadv2", EOPNOTSUPP, 0}};
  EngineOptions options;
  options.work_ahead = 0;
  const Outcome outcome = RunOver(folder.path(), calls, options);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(calls.Calls("preadv2").size(), 1u);
  EXPECT_EQ(folder.Read("c.eml"), kNew);
}

TEST(CommitPath, AStopAtAnyPointLeavesEveryMessageWholeAndCountsOnlyWhatWasReplaced) {
  struct Point {
    const char* call;
    const char* name;
    int nth;
  };
  const Point points[] = {
      {"hold", "a.eml", 1},     // before the first file
      {"preadv2", "c.eml", 1},  // while a message's header is read
      {"write", "", 3},         // while a copy is written
      {"fsync", "", 2},         // while copies are flushing, on a thread of their own
      {"renameat", " d.eml", 1}, {"closedir", "", 1},  // right after the listing
  };
  const std::string names[] = {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml", "f.eml"};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Point& point : points) {
      TempFolder folder;
      for (const std::string& name : names) folder.Write(name, name == "c.eml" ? kBigOld : kOld);
      TestCalls calls;
      std::atomic<int> seen = 0;  // fsync comes from the flushing threads
      calls.before = [&](const std::string& call, const std::string& name) {
        if (call == point.call && name.find(point.name) != std::string::npos &&
            ++seen == point.nth) {
          // As a signal from outside comes: to the process, not to the thread that makes
          // the call (the run's own threads never take one).
          ::kill(::getpid(), signal);
        }
      };
      const StopSignals stop_signals;
      StopSignals::Reset();
      EngineOptions options;
      options.stop_requested = [] { return StopSignals::Received() != 0; };
      const Outcome outcome = RunOver(folder.path(), calls, options);
      EXPECT_TRUE(outcome.stopped) << point.call << " " << signal;
      EXPECT_EQ(StopSignals::Received(), signal);
      // Every message is wholly old or wholly new; the new ones are exactly those reported.
      const std::vector<std::string> entries = folder.Entries();
      EXPECT_EQ(entries, std::vector<std::string>(std::begin(names), std::end(names)))
          << point.call;
      for (const std::string& name : names) {
        const bool reported = std::count(outcome.reported.begin(), outcome.reported.end(), name);
        const bool big = name == "c.eml";
        EXPECT_EQ(folder.Read(name), reported ? (big ? kBigNew : kNew) : (big ? kBigOld : kOld))
            << point.call << " " << name;
      }
    }
  }
  StopSignals::Reset();
}

}  // namespace
}  // namespace emldatefix
