// A run over 10,000 files holds no more descriptors at the last file than at the first, and none
// after it, also when it ends in an error; a walk down a tree holds the same few at any depth.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "emldatefix/errors.h"
#include "host/posix/host_posix.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/messages.h"
#include "support/run_program.h"
#include "support/test_calls.h"

namespace emldatefix {
namespace {

using namespace testing;

int OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  int count = 0;
  while (::readdir(fds) != nullptr) ++count;
  ::closedir(fds);
  return count;
}

TEST(Descriptors, ARunOverTenThousandFilesKeepsTheirNumber) {
  constexpr int kFiles = 10000;
  TempFolder folder;
  const std::string lf_only = "From: a\nSubject: s\n" + kOldDate + "\nMessage-Id: x\n";
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.eml", i);
    // Every 50th is repaired; the others are read to their fourth line, or to their end.
    folder.Write(name, i % 50 == 0 ? kOld : i % 2 == 0 ? kCurrent : "Subject: s\r\n");
  }
  TestCalls calls;  // holds a descriptor of its own
  const int before = OpenDescriptors();
  // The open descriptors each time the run is done with a message (it reports its progress then).
  std::map<std::int64_t, int> counts;
  const std::unique_ptr<Host> host = MakePosixHost(calls);
  EngineOptions options;
  options.host = host.get();
  options.on_progress = [&](const Progress& progress) {
    if (progress.examined > 0 && !counts.contains(progress.examined)) {
      counts[progress.examined] = OpenDescriptors();
    }
  };
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "with work ahead" : "one at a time");
    // One at a time is no work ahead at all: otherwise the run starts it on its own wherever the
    // disk makes it wait, as it does when something else on the machine pushes the files out of
    // memory.
    options.work_ahead = ahead ? kWorkAheadWindow : 0;
    options.work_ahead_always = ahead;
    counts.clear();
    EXPECT_EQ(RepairFolder(folder.path(), options).RepairedCount, ahead ? 0 : kFiles / 50);
    ASSERT_EQ(counts.size(), std::size_t{kFiles});
    const auto [fewest, most] =
        std::minmax_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    // The run holds its folder open, and nothing else between files.
    if (!ahead) {
      EXPECT_EQ(fewest->second, before + 1);
    }
    // Rewritten files whose flush is still under way stay open for a while, never more of them
    // than the run lets flush at once; the originals replaced, and the messages examined, are
    // held until a thread lets go of them; the files open ahead hold one each.
    EXPECT_LE(most->second, before + 1 + static_cast<int>(kFlushesInFlight + kClosingAtOnce) +
                                (ahead ? static_cast<int>(kWorkAheadWindow) : 0));
    EXPECT_EQ(OpenDescriptors(), before);
  }

  // A run that ends half-way, at a message whose lines end in LF alone, releases them as well.
  folder.Write("05000.eml", lf_only);
  counts.clear();
  EXPECT_THROW(RepairFolder(folder.path(), options), ListIndexError);
  EXPECT_EQ(counts.size(), std::size_t{kFiles / 2});
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(folder.Entries().size(), std::size_t{kFiles});
}

TEST(Descriptors, AtMostTheWindowIsOpenAheadAndAStopClosesItAll) {
  // Each open ahead takes a moment, and the run's own work on each message a longer one, so that
  // the threads fill the window and pile up behind it. The run is asked to stop at its 40th
  // message.
  constexpr int kFiles = 200;
  constexpr std::size_t kWindow = 6;
  TempFolder folder;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.eml", i);
    folder.Write(name, i % 10 == 0 ? kOld : kCurrent);
  }
  TestCalls calls;  // holds a descriptor of its own
  const int before = OpenDescriptors();
  const std::thread::id run_thread = std::this_thread::get_id();
  // The run takes its messages in name order, one after the progress report of the one before:
  // a message opened ahead whose number is above the count last reported is one the run has not
  // taken yet. Both sides count under one lock, so that neither sees the other late.
  std::mutex mutex;
  int examined = 0;
  std::set<int> opened_ahead;
  int most_open_ahead = 0;
  std::atomic<bool> stop = false;
  std::atomic<int> opened_by_threads = 0;
  const auto opened_by_a_thread = [&](const std::string& call, const std::string& name) {
    return call == "openat" && name.ends_with(".eml") && std::this_thread::get_id() != run_thread;
  };
  calls.before = [&](const std::string& call, const std::string& name) {
    if (!opened_by_a_thread(call, name)) return;
    ++opened_by_threads;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  calls.after = [&](const std::string& call, const std::string& name) {
    if (!opened_by_a_thread(call, name)) return;
    const std::lock_guard lock(mutex);
    opened_ahead.insert(std::stoi(std::filesystem::path(name).filename().string()));
    const auto not_taken = std::distance(opened_ahead.upper_bound(examined), opened_ahead.end());
    most_open_ahead = std::max(most_open_ahead, static_cast<int>(not_taken));
  };
  const std::unique_ptr<Host> host = MakePosixHost(calls);
  EngineOptions options;
  options.host = host.get();
  options.work_ahead = kWindow;
  options.work_ahead_always = true;
  options.on_progress = [&](const Progress& progress) {
    {
      const std::lock_guard lock(mutex);
      examined = static_cast<int>(progress.examined);
      if (progress.examined == 40) stop = true;
    }
    // The run, between two messages: slower still, so that the window fills.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  };
  options.stop_requested = [&] { return stop.load(); };
  const RunResult result = RepairFolder(folder.path(), options);
  EXPECT_TRUE(result.stopped);
  EXPECT_GT(most_open_ahead, 1);
  EXPECT_LE(most_open_ahead, static_cast<int>(kWindow));
  // Once the stop comes, no thread takes another message: none beyond the window of the 40th was
  // opened; and every file open ahead is closed by the time the run returns.
  EXPECT_LE(opened_by_threads, 40 + static_cast<int>(kWindow));
  EXPECT_EQ(OpenDescriptors(), before);
  // The copies on disk when the stop came took their places and count; no later one did.
  int read_new = 0;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.eml", i);
    const std::string bytes = folder.Read(name);
    read_new += bytes == kNew;
    EXPECT_TRUE(bytes == (i % 10 != 0 ? kCurrent : kOld) || (i < 40 && bytes == kNew)) << name;
  }
  EXPECT_EQ(read_new, result.RepairedCount);
}

TEST(Descriptors, ARunWorksUnderALowLimitWhateverTheTree) {
  // As a user meets it with `ulimit -n`: a tree of 150 folders two levels down, three messages in
  // each, and a flat folder of 400; every message repaired.
  struct Case {
    const char* what;
    int limit;
    bool recursive;
    int folders;  // of three messages each, two levels down; 0: one flat folder
  };
  const Case cases[] = {
      {"150 folders two levels down", 32, true, 150},
      {"a flat folder of 400", 28, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    int messages = 0;
    if (c.folders == 0) {
      for (; messages < 400; ++messages) {
        folder.Write("m" + std::to_string(messages) + ".eml", kOld);
      }
    }
    for (int i = 0; i < c.folders; ++i) {
      const std::string below = "t" + std::to_string(i / 10) + "/f" + std::to_string(i);
      std::filesystem::create_directories(folder.PathOf(below));
      for (const char* name : {"/a.eml", "/b.eml", "/c.eml"}) {
        folder.Write(below + name, kOld);
        ++messages;
      }
    }
    const ProgramResult run =
        RunProgram({EMLDATEFIX_CLI, c.recursive ? "-r" : "--", folder.path()}, [&] {
          const rlimit few = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
          ::setrlimit(RLIMIT_NOFILE, &few);
        });
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::to_string(messages) + "個のファイルを修正しました.\n");
  }
}

TEST(Descriptors, WorkingAheadFitsALowLimit) {
  // The same within one process, working ahead from the first message on, so that every pool of
  // descriptors is in use: files open ahead, flushes, files let go of, folders to flush.
  TempFolder folder;
  int messages = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string below = "f" + std::to_string(i);
    std::filesystem::create_directories(folder.PathOf(below));
    for (const char* name : {"/a.eml", "/b.eml", "/c.eml"}) {
      folder.Write(below + name, kOld);
      ++messages;
    }
  }
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit few = {static_cast<rlim_t>(OpenDescriptors() + 26), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  EngineOptions options;
  options.recursive = true;
  options.work_ahead_always = true;
  std::string error;
  RunResult result;
  try {
    result = RepairFolder(folder.path(), options);
  } catch (const Error& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, "");
  EXPECT_EQ(result.RepairedCount, messages);
}

// A tree of folders below a temporary folder, each named `name`, `depth` of them one in the other,
// with a message in those at the depths asked for. Made, read and removed relative to descriptors:
// its paths may be longer than any path the system takes.
class DeepTree {
 public:
  DeepTree(std::string name, int depth, const std::vector<int>& with_message)
      : name_(std::move(name)), depth_(depth) {
    int at = ::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth_; ++level) {
      if (::mkdirat(at, name_.c_str(), 0755) != 0) throw std::runtime_error("cannot make a folder");
      const int below = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(at);
      at = below;
      if (std::find(with_message.begin(), with_message.end(), level) == with_message.end()) {
        continue;
      }
      const int file = ::openat(at, "m.eml", O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (file < 0 || ::write(file, kOld.data(), kOld.size()) != static_cast<ssize_t>(kOld.size()))
        throw std::runtime_error("cannot write a message");
      ::close(file);
    }
    ::close(at);
  }
  ~DeepTree() {
    const int at = ::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY);
    Remove(at, 1);
    ::close(at);
  }

  std::string path() const { return root_.path(); }

  // The message at `level`.
  std::string Read(int level) const {
    int at = ::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < level; ++i) {
      const int below = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(at);
      at = below;
    }
    const int file = ::openat(at, "m.eml", O_RDONLY);
    ::close(at);
    std::string bytes(4096, '\0');
    const ssize_t got = ::read(file, bytes.data(), bytes.size());
    ::close(file);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }

 private:
  // Everything below `at`, which is at `level`, without a descriptor per level kept open.
  void Remove(int at, int level) {
    if (level > depth_) return;
    const int below = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY);
    if (below < 0) return;
    Remove(below, level + 1);
    ::unlinkat(below, "m.eml", 0);
    ::close(below);
    ::unlinkat(at, name_.c_str(), AT_REMOVEDIR);
  }

  TempFolder root_;
  std::string name_;
  int depth_;
};

TEST(Descriptors, AWalkDeeperThanTheDescriptorLimitHoldsOnlyAFew) {
  constexpr int kDepth = 300;
  const DeepTree tree("d", kDepth, {1, 150, kDepth});
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-r", tree.path()}, [] {
    const rlimit few = {32, 32};
    ::setrlimit(RLIMIT_NOFILE, &few);
  });
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "3個のファイルを修正しました.\n");
  for (const int level : {1, 150, kDepth}) EXPECT_EQ(tree.Read(level), kNew) << level;
}

TEST(Descriptors, AWalkThreeThousandLongNamedFoldersDownFindsItsOneMessage) {
  constexpr int kDepth = 3000;
  const std::string name(200, 'n');
  const DeepTree tree(name, kDepth, {kDepth});
  const ProgramResult run = RunProgram({EMLDATEFIX_CLI, "-rv", tree.path()});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  std::string path = tree.path();
  for (int level = 0; level < kDepth; ++level) path += "/" + name;
  EXPECT_EQ(run.out, path + "/m.eml\n1個のファイルを修正しました.\n");
  EXPECT_EQ(tree.Read(kDepth), kNew);
}

}  // namespace
}  // namespace emldatefix
