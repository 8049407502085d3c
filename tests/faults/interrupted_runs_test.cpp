// emldatefix-cli started or ended the way a shell does it: its output to a pipe that closes, a
// full device or nowhere, a signal while it runs, a file size limit, a message removed from
// under it. Every message stays wholly old or wholly new, no copy is left, and the exit status
// tells what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/messages.h"
#include "support/run_program.h"

namespace emldatefix {
namespace {

using namespace testing;

// A folder of `count` qualifying messages with long names, so that each path printed fills much
// of a small pipe.
std::vector<std::string> MakeMessages(const TempFolder& folder, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[256];
    std::snprintf(name, sizeof name, "%03d-%s.eml", i, std::string(180, 'n').c_str());
    names.push_back(name);
    folder.Write(name, kOld);
  }
  return names;
}

// Every message wholly old or wholly new, and nothing else in the folder; returns how many are new.
int CheckWhole(const TempFolder& folder, const std::vector<std::string>& names) {
  EXPECT_EQ(folder.Entries().size(), names.size());
  int repaired = 0;
  for (const std::string& name : names) {
    const std::string bytes = folder.Read(name);
    EXPECT_TRUE(bytes == kOld || bytes == kNew) << name;
    repaired += bytes == kNew;
  }
  return repaired;
}

// emldatefix-cli with its standard output on a pipe of the smallest size, so that it waits for its
// reader after a few paths.
// `filled` bytes are in the pipe before it starts: with 4096, its first line waits for its reader.
struct PipedCli {
  explicit PipedCli(std::vector<std::string> args, std::size_t filled = 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string filler(filled, 'f');
    if (::write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
      throw std::runtime_error("fill the pipe");
    }
    args.insert(args.begin(), EMLDATEFIX_CLI);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
  }

  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string ReadAll() {
    std::string rest;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;)
      rest.append(buffer, static_cast<std::size_t>(got));
    return rest;
  }

  // The exit status; -1 when a signal ended it.
  int Wait() {
    if (out >= 0) ::close(out);
    out = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid = -1;
  int out = -1;
};

TEST(InterruptedRuns, AClosedPipeEndsTheRunCleanlyWithAFailure) {
  TempFolder folder;
  const std::vector<std::string> names = MakeMessages(folder, 60);
  PipedCli cli({"--verbose", folder.path()});
  EXPECT_EQ(cli.ReadLine(), folder.PathOf(names[0]));
  EXPECT_EQ(cli.Wait(), 1);  // the read end closes here
  const int repaired = CheckWhole(folder, names);
  EXPECT_GE(repaired, 1);
  EXPECT_LT(repaired, static_cast<int>(names.size()));
}

TEST(InterruptedRuns, ASignalEndsTheRunAtItsNextFileWithTheSignalsStatus) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempFolder folder;
    const std::vector<std::string> names = MakeMessages(folder, 60);
    PipedCli cli({"--verbose", folder.path()});
    EXPECT_EQ(cli.ReadLine(), folder.PathOf(names[0]));
    // The program now waits for its reader, a few files further on.
    ::kill(cli.pid, signal);
    std::string printed = folder.PathOf(names[0]) + "\n" + cli.ReadAll();
    EXPECT_EQ(cli.Wait(), 128 + signal);
    const int repaired = CheckWhole(folder, names);
    EXPECT_LT(repaired, static_cast<int>(names.size())) << signal;
    // Only what was put in place was printed, and all of it was.
    std::string expected;
    for (int i = 0; i < repaired; ++i) {
      expected += folder.PathOf(names[static_cast<std::size_t>(i)]) + "\n";
    }
    EXPECT_EQ(printed, expected) << signal;
  }
}

TEST(InterruptedRuns, ASignalAfterTheLastMessageLeavesACompleteRun) {
  // The run is through: its report waits for the reader of a full pipe when SIGHUP comes. The
  // run was complete, so the report stands and the status is 0, not that of a stopped run.
  TempFolder folder;
  folder.Write("a.eml", kOld);
  PipedCli cli({folder.path()}, 4096);
  const std::string in_call = "/proc/" + std::to_string(cli.pid) + "/syscall";
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ReadBytes(in_call).starts_with(std::to_string(SYS_write) + " ") &&
         std::chrono::steady_clock::now() < given_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(folder.Read("a.eml"), kNew);
  ::kill(cli.pid, SIGHUP);
  EXPECT_EQ(cli.ReadAll(), std::string(4096, 'f') + "1個のファイルを修正しました.\n");
  EXPECT_EQ(cli.Wait(), 0);
}

// The threads of process `pid` other than its first, by their ids.
std::vector<pid_t> OtherThreads(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code gone;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    const auto thread = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (thread != pid) threads.push_back(thread);
  }
  return threads;
}

TEST(InterruptedRuns, AStopSignalTakenByAnotherThreadOfTheRunEndsItAsWell) {
  // The system gives a signal sent to a program to any of its threads that does not block it, so
  // the handler may run on a thread the run started (a flush, the letting go of originals) while
  // the run's thread looks at what it noted. Once a first message is repaired, SIGINT goes to
  // each of the other threads, then to the program as a shell sends it (so that the run ends
  // whichever threads there are); several times over, since those threads come and go.
  for (int round = 0; round < 5; ++round) {
    TempFolder folder;
    const std::vector<std::string> names = MakeMessages(folder, 60);
    PipedCli cli({"--recursive", "--verbose", folder.path()});
    EXPECT_EQ(cli.ReadLine(), folder.PathOf(names[0]));
    for (const pid_t thread : OtherThreads(cli.pid)) ::tgkill(cli.pid, thread, SIGINT);
    ::kill(cli.pid, SIGINT);
    cli.ReadAll();
    EXPECT_EQ(cli.Wait(), 128 + SIGINT) << "round " << round;
    EXPECT_LT(CheckWhole(folder, names), static_cast<int>(names.size())) << "round " << round;
  }
}

TEST(InterruptedRuns, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    std::vector<std::string> options;
    bool all_repaired;  // the report is the only output, written after the run
  };
  const Case cases[] = {{{}, true}, {{"--verbose"}, false}};
  for (const Case& c : cases) {
    TempFolder folder;
    const std::vector<std::string> names = MakeMessages(folder, 20);
    std::vector<std::string> command = {EMLDATEFIX_CLI};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(folder.path());
    const ProgramResult run = RunProgram(command, [] {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, 1);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "emldatefix-cli: standard output: ディスクがいっぱいです.\n");
    const int repaired = CheckWhole(folder, names);
    if (c.all_repaired) {
      EXPECT_EQ(repaired, 20);
    } else {
      EXPECT_LT(repaired, 20);
    }
  }
}

TEST(InterruptedRuns, ClosedStandardDescriptorsNeverLendTheirNumbersToMessages) {
  TempFolder folder;
  const std::vector<std::string> names = MakeMessages(folder, 8);
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "--verbose", folder.path()}, [] {
    ::close(0);
    ::close(1);
  });
  EXPECT_EQ(run.status, 0);
  for (const std::string& name : names) EXPECT_EQ(folder.Read(name), kNew) << name;
  EXPECT_EQ(folder.Entries().size(), names.size());
}

TEST(InterruptedRuns, WithoutANullDeviceForClosedDescriptorsNothingIsTouched) {
  // Started with no standard descriptors, where /dev/null cannot be opened for writing (a plain
  // file on a read-only mount in its place, in a mount namespace of the program's own): a message
  // opened later would take number 2 and receive the error lines. The program ends at once
  // instead.
  TempFolder folder;
  const std::vector<std::string> names = MakeMessages(folder, 4);
  folder.Write("empty.eml", "");
  TempFolder elsewhere;
  const std::string null = elsewhere.Write("null", "");
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-kv", folder.path()}, [&null] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(null.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, "/dev/null", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(77);
    }
    ::close(0);
    ::close(1);
    ::close(2);
  });
  if (run.status == 77) GTEST_SKIP() << "this machine does not let the test mount";
  EXPECT_EQ(run.status, 1);
  for (const std::string& name : names) EXPECT_EQ(folder.Read(name), kOld) << name;
  EXPECT_EQ(folder.Read("empty.eml"), "");
  EXPECT_EQ(folder.Entries().size(), names.size() + 1);
}

TEST(InterruptedRuns, TheFileSizeLimitIsAnOrdinaryError) {
  TempFolder folder;
  const std::string big = Message(kOldDate, Lines(2400 * 1024));
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", big);
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "--verbose", folder.path()}, [] {
    const rlimit limit{1024 * 1024, 1024 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "emldatefix-cli: " + folder.PathOf("b.eml") + ": I/O エラー (" +
                         std::to_string(EFBIG) + ")\n");
  EXPECT_EQ(run.out, folder.PathOf("a.eml") + "\n");
  EXPECT_EQ(folder.Read("a.eml"), kNew);
  EXPECT_TRUE(folder.Read("b.eml") == big);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml"}));
}

TEST(InterruptedRuns, AMessageRemovedWhileItsCopyIsWrittenIsNotBroughtBack) {
  // Large enough that its copy takes a while: the test removes the message as soon as the copy
  // appears. Should the copy win the race anyway, another attempt is made.
  const std::string big = Message(kOldDate, Lines(96 * 1024 * 1024));
  bool raced = false;
  for (int attempt = 0; attempt < 3 && !raced; ++attempt) {
    TempFolder folder;
    folder.Write("b.eml", big);
    const pid_t pid = StartProgram({EMLDATEFIX_CLI, folder.path()});
    bool removed = false;
    for (int i = 0; i < 20000 && !removed; ++i) {
      for (const std::string& name : folder.Entries()) {
        if (name.starts_with(".emldatefix-")) {
          std::filesystem::remove(folder.PathOf("b.eml"));
          removed = true;
        }
      }
      if (!removed) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(removed);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // the copy had replaced it
    raced = true;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(folder.Entries().empty());  // neither brought back nor a copy left
  }
  EXPECT_TRUE(raced) << "the message was never removed before its copy replaced it";
}

}  // namespace
}  // namespace emldatefix
