// The way a repaired message takes its original's place, under the faults either host can meet,
// written once for both: each run is made on a real folder through the system's host, one of its
// calls failing with the host's own error number or a change made just before one, and the folder
// is compared whole afterwards, leftovers included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "emldatefix/errors.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/commit_calls.h"
#include "support/messages.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace emldatefix {
namespace {

using namespace testing;

const std::string kBigOld = Message(kOldDate, Lines(300 * 1024));
const std::string kBigNew = Message(kNewDate, Lines(300 * 1024));

// An error number of each host, for the same fault.
struct HostError {
  int posix;
  int windows;
  int here() const {
#ifdef _WIN32
    return windows;
#else
    return posix;
#endif
  }
};

#ifndef _WIN32
// Only the POSIX numbers are used on POSIX.
constexpr int ERROR_FILE_NOT_FOUND = 0, ERROR_ACCESS_DENIED = 0, ERROR_WRITE_PROTECT = 0,
              ERROR_WRITE_FAULT = 0, ERROR_DISK_FULL = 0, ERROR_IO_DEVICE = 0,
              ERROR_UNABLE_TO_MOVE_REPLACEMENT = 0;
#endif

const HostError kNotFound = {ENOENT, ERROR_FILE_NOT_FOUND};
const HostError kAccessDenied = {EACCES, ERROR_ACCESS_DENIED};
const HostError kReadOnlyDisk = {EROFS, ERROR_WRITE_PROTECT};
const HostError kWriteFault = {EIO, ERROR_WRITE_FAULT};
const HostError kDiskFull = {ENOSPC, ERROR_DISK_FULL};
const HostError kDeviceError = {EIO, ERROR_IO_DEVICE};
const HostError kCannotReplace = {EIO, ERROR_UNABLE_TO_MOVE_REPLACEMENT};

using Snapshot = std::map<std::string, std::string>;

// Every entry below `folder` by `prefix` and its path from there, '/' between names: a file by its
// bytes, a folder as "<dir>". A new file's name reads ".emldatefix-XXXXXX" whatever its letters.
void Take(const std::filesystem::path& folder, const std::string& prefix, Snapshot& snapshot) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = Utf8Path(entry.path().filename());
    if (IsNewFile(name)) name = ".emldatefix-XXXXXX";
    if (entry.is_directory()) {
      snapshot[prefix + name] = "<dir>";
      Take(entry.path(), prefix + name + "/", snapshot);
    } else {
      snapshot[prefix + name] = ReadBytes(Utf8Path(entry.path()));
    }
  }
}

Snapshot Take(const TempFolder& root) {
  Snapshot snapshot;
  Take(FsPath(root.path()), "", snapshot);
  return snapshot;
}

// The snapshot as a few lines: each entry with the name of its bytes, where the test knows them.
std::string Shown(const Snapshot& snapshot, const std::map<std::string, std::string>& known) {
  std::string shown;
  for (const auto& entry : snapshot) {
    const std::string& bytes = entry.second;
    const auto found = std::find_if(known.begin(), known.end(),
                                    [&](const auto& item) { return item.second == bytes; });
    shown += "\n  " + entry.first + ": " +
             (found != known.end() ? found->first : std::to_string(bytes.size()) + " bytes");
  }
  return shown;
}

struct Outcome {
  std::string error;  // the run's error, "" for none
  std::vector<std::string> reported;
};

Outcome RunOver(const std::string& folder, CommitCalls& calls, EngineOptions options = {}) {
  options.host = &calls.host();
  Outcome outcome;
  options.on_repaired = [&](const std::string& path) {
    outcome.reported.push_back(path.substr(path.rfind(kPathSeparator) + 1));
  };
  try {
    RepairFolder(folder, options);
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

TEST(CommitFaults, AFailureAnywhereLeavesEveryMessageWholeAndNoNewFileThatCouldGo) {
  const std::string other = Message(kOldDate, "another program's text\r\n");
  struct Fault {
    std::string call;  // as CommitCalls names it
    HostError error;
    int nth = 1;  // 0: every one
    std::string name = {};
  };
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    // Made once, just before the first call `change_before` on b.eml; with the folder's path.
    std::string change_before;
    std::function<void(const std::string& mail)> change;
    const HostError* error;  // the run's; null: none
    std::vector<std::string> reported;
    Snapshot after;  // under the temporary folder
  };
  const Snapshot none_repaired = {
      {"mail", "<dir>"}, {"mail/a.eml", kOld}, {"mail/b.eml", kBigOld}, {"mail/c.eml", kOld}};
  const Snapshot a_repaired = {
      {"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", kBigOld}, {"mail/c.eml", kOld}};
  const Snapshot all_repaired = {
      {"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", kBigNew}, {"mail/c.eml", kNew}};
  const Snapshot c_copy_left = {{"mail", "<dir>"},
                                {"mail/.emldatefix-XXXXXX", kNew},
                                {"mail/a.eml", kNew},
                                {"mail/b.eml", kBigNew},
                                {"mail/c.eml", kOld}};
  const std::vector<std::string> all = {"a.eml", "b.eml", "c.eml"};
  const Case cases[] = {
      {"nothing failing", {}, "", {}, nullptr, all, all_repaired},
      {"the first new file not made",
       {{"create", kAccessDenied}},
       "",
       {},
       &kAccessDenied,
       {},
       none_repaired},
      // a.eml's copy may still be flushing then: it takes its place first, as one at a time.
      {"b.eml's new file not made",
       {{"create", kReadOnlyDisk, 2}},
       "",
       {},
       &kReadOnlyDisk,
       {"a.eml"},
       a_repaired},
      // a.eml's copy takes one write, so the second write is b.eml's first.
      {"a write of b.eml's copy failing",
       {{"write", kWriteFault, 2}},
       "",
       {},
       &kWriteFault,
       {"a.eml"},
       a_repaired},
      {"the disk full writing b.eml's copy",
       {{"write", kDiskFull, 2}},
       "",
       {},
       &kDiskFull,
       {"a.eml"},
       a_repaired},
      {"every flush failing",
       {{"flush", kDeviceError, 0}},
       "",
       {},
       &kDeviceError,
       {},
       none_repaired},
      {"the disk full at every flush",
       {{"flush", kDiskFull, 0}},
       "",
       {},
       &kDiskFull,
       {},
       none_repaired},
      {"the look at b.eml before its replacement failing",
       {{"check", kDeviceError, 1, "b.eml"}},
       "",
       {},
       &kDeviceError,
       {"a.eml"},
       a_repaired},
      {"the replacement of b.eml failing",
       {{"replace", kCannotReplace, 1, "b.eml"}},
       "",
       {},
       &kCannotReplace,
       {"a.eml"},
       a_repaired},
      {"the replacement of b.eml refused",
       {{"replace", kAccessDenied, 1, "b.eml"}},
       "",
       {},
       &kAccessDenied,
       {"a.eml"},
       a_repaired},
      // c.eml, the last message, so that no other new file is dropped: its new file is all that
      // is left, and the run's error is the replacement's.
      {"the replacement of c.eml failing, then the removal of its new file",
       {{"replace", kCannotReplace, 1, "c.eml"}, {"remove", kDeviceError}},
       "",
       {},
       &kCannotReplace,
       {"a.eml", "b.eml"},
       c_copy_left},
      // Every message was put in place; what is not on disk is not counted as done.
      {"the folder's flush failing",
       {{"folder-flush", kDeviceError, 0}},
       "",
       {},
       &kDeviceError,
       all,
       all_repaired},
      {"b.eml removed before its copy replaces it",
       {},
       "check",
       [](const std::string& mail) { std::filesystem::remove(FsPath(mail + "/b.eml")); },
       &kNotFound,
       {"a.eml"},
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by another file before its copy replaces it",
       {},
       "check",
       [&](const std::string& mail) {
         WriteBytes(mail + "/other", other);
         std::filesystem::rename(FsPath(mail + "/other"), FsPath(mail + "/b.eml"));
       },
       &kNotFound,
       {"a.eml"},
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", other}, {"mail/c.eml", kOld}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(FsPath(mail));
    WriteBytes(mail + kPathSeparator + "a.eml", kOld);
    WriteBytes(mail + kPathSeparator + "b.eml", kBigOld);
    WriteBytes(mail + kPathSeparator + "c.eml", kOld);
    const std::unique_ptr<CommitCalls> calls = MakeCommitCalls();
    for (const Fault& fault : c.faults) {
      calls->failures.push_back({fault.call, fault.error.here(), fault.nth, fault.name});
    }
    bool changed = false;
    if (c.change) {
      calls->before = [&](const std::string& call, const std::string& name) {
        if (call != c.change_before || name != "b.eml" || std::exchange(changed, true)) return;
        c.change(mail);
      };
    }
    const Outcome outcome = RunOver(mail, *calls);
    EXPECT_EQ(outcome.error, c.error == nullptr ? "" : SystemError(c.error->here()).what());
    EXPECT_EQ(outcome.reported, c.reported);
    const Snapshot after = Take(folder);
    const std::map<std::string, std::string> known = {
        {"<dir>", "<dir>"},   {"old", kOld},        {"new", kNew},
        {"big old", kBigOld}, {"big new", kBigNew}, {"the other file", other}};
    EXPECT_TRUE(after == c.after) << "the folder holds" << Shown(after, known) << "\ninstead of"
                                  << Shown(c.after, known);
    EXPECT_EQ(changed, c.change != nullptr) << "the change was not made";
  }
}

TEST(CommitFaults, EachCopyIsFlushedBeforeItReplacesItsOriginalAndEachFolderOnceAfter) {
  // mail: a.eml, b.eml; mail/x: c.eml; mail/y: d.eml, which needs no repair.
  TempFolder folder;
  const std::string mail = folder.PathOf("mail");
  const std::string separator(1, kPathSeparator);
  std::filesystem::create_directories(FsPath(mail + separator + "x"));
  std::filesystem::create_directories(FsPath(mail + separator + "y"));
  WriteBytes(mail + separator + "a.eml", kOld);
  WriteBytes(mail + separator + "b.eml", kBigOld);
  WriteBytes(mail + separator + "x" + separator + "c.eml", kOld);
  WriteBytes(mail + separator + "y" + separator + "d.eml", kCurrent);
  const std::unique_ptr<CommitCalls> calls = MakeCommitCalls();
  EngineOptions options;
  options.recursive = true;
  EXPECT_EQ(RunOver(mail, *calls, options).reported,
            (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
  const std::vector<std::string> log = calls->Log();
  const auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  std::map<std::string, long> last_replaced;  // by the folder the message is in
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!log[i].starts_with("replace ")) continue;
    // "replace <name> <new file>"
    const std::string name = log[i].substr(8, log[i].find(' ', 8) - 8);
    const std::string copy = log[i].substr(log[i].rfind(' ') + 1);
    EXPECT_LT(at("flush " + copy), static_cast<long>(i)) << name << " replaced by " << copy;
    last_replaced[name == "c.eml" ? "x" : "mail"] = static_cast<long>(i);
  }
  EXPECT_EQ(last_replaced.size(), 2u);
  for (const auto& [folder_name, replaced] : last_replaced) {
    EXPECT_EQ(std::count(log.begin(), log.end(), "folder-flush " + folder_name), 1) << folder_name;
    EXPECT_GT(at("folder-flush " + folder_name), replaced) << folder_name;
    EXPECT_LT(at("folder-flush " + folder_name), static_cast<long>(log.size())) << folder_name;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), "folder-flush y"), 0);
}

}  // namespace
}  // namespace emldatefix
