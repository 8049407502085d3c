// The way a run reads a folder's messages, keeps their originals and puts each repaired message in
// its original's place, under the faults either host can meet, written once for both: each run is
// made on a real folder through the system's host, one of its calls failing with the host's own
// error number or a change made just before one, and the folder is compared whole afterwards,
// leftovers included. What only POSIX has (FIFOs, devices, mounts, signals, descriptor limits) is
// in tests/faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
// Copied in more than one block.
const std::string kHugeOld = Message(kOldDate, Lines(3 << 20));
const std::string kHugeNew = Message(kNewDate, Lines(3 << 20));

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
              ERROR_WRITE_FAULT = 0, ERROR_READ_FAULT = 0, ERROR_DISK_FULL = 0,
              ERROR_HANDLE_DISK_FULL = 0, ERROR_FILE_TOO_LARGE = 0, ERROR_IO_DEVICE = 0,
              ERROR_UNABLE_TO_MOVE_REPLACEMENT = 0, ERROR_NOT_SAME_DEVICE = 0,
              ERROR_INVALID_FUNCTION = 0, ERROR_FILE_EXISTS = 0;
#else
// Only the Windows numbers are used on Windows, where this one has no name.
constexpr int EDQUOT = 0;
#endif

const HostError kNotFound = {ENOENT, ERROR_FILE_NOT_FOUND};
const HostError kTaken = {EEXIST, ERROR_FILE_EXISTS};
const HostError kAccessDenied = {EACCES, ERROR_ACCESS_DENIED};
const HostError kReadOnlyDisk = {EROFS, ERROR_WRITE_PROTECT};
const HostError kReadFault = {EIO, ERROR_READ_FAULT};
const HostError kWriteFault = {EIO, ERROR_WRITE_FAULT};
const HostError kDiskFull = {ENOSPC, ERROR_DISK_FULL};
// Another number of a full disk: a quota on POSIX, the volume of a handle on Windows.
const HostError kQuotaFull = {EDQUOT, ERROR_HANDLE_DISK_FULL};
// A file size limit (`ulimit -f`); a file system's own on Windows.
const HostError kTooLarge = {EFBIG, ERROR_FILE_TOO_LARGE};
const HostError kDeviceError = {EIO, ERROR_IO_DEVICE};
const HostError kCannotReplace = {EIO, ERROR_UNABLE_TO_MOVE_REPLACEMENT};
// Another file system or volume: no hard link, and on a share that cannot rename, no rename.
const HostError kCrossDevice = {EXDEV, ERROR_NOT_SAME_DEVICE};
// A file system without hard links, or links this user may not make.
const HostError kNoLinks = {EPERM, ERROR_INVALID_FUNCTION};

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

// Expects `folder` to hold `expected`; where it does not, shows both, each file by the name of its
// bytes where the test knows them (`known` besides the messages of this file).
void ExpectHolds(const TempFolder& folder, const Snapshot& expected,
                 std::map<std::string, std::string> known) {
  known.insert({{"<dir>", "<dir>"},
                {"old", kOld},
                {"new", kNew},
                {"big old", kBigOld},
                {"big new", kBigNew},
                {"huge old", kHugeOld},
                {"huge new", kHugeNew}});
  const Snapshot after = Take(folder);
  EXPECT_TRUE(after == expected) << "the folder holds" << Shown(after, known) << "\ninstead of"
                                 << Shown(expected, known);
}

struct Outcome {
  std::string error;     // the run's error, "" for none
  bool stopped = false;  // the run was asked to stop
  std::vector<std::string> reported;
};

Outcome RunOver(const std::string& folder, CommitCalls& calls, EngineOptions options = {}) {
  options.host = &calls.host();
  Outcome outcome;
  options.on_repaired = [&](const std::string& path) {
    outcome.reported.push_back(path.substr(path.rfind(kPathSeparator) + 1));
  };
  // What the run counts is what took its place, at every moment it tells it.
  options.on_progress = [&, told = options.on_progress](const Progress& progress) {
    EXPECT_EQ(progress.repaired, static_cast<std::int64_t>(outcome.reported.size()));
    if (told) told(progress);
  };
  try {
    const RunResult result = RepairFolder(folder, options);
    outcome.stopped = result.stopped;
    EXPECT_EQ(result.RepairedCount, static_cast<std::int32_t>(outcome.reported.size()));
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// What another program does to the folder, once, just before the first call `before` on `name`
// (as CommitCalls names them); `change` is given the folder's path.
struct Change {
  std::string before;
  std::string name;
  std::function<void(const std::string& folder)> change;
};

// Has `calls` make `change`, if there is one; the flag turns true once it is made.
std::shared_ptr<std::atomic<bool>> Watch(CommitCalls& calls, const Change& change,
                                         const std::string& folder) {
  auto changed = std::make_shared<std::atomic<bool>>(false);
  if (!change.change) return changed;
  calls.before = [&change, folder, changed](const std::string& call, const std::string& name) {
    if (call != change.before || name != change.name || changed->exchange(true)) return;
    change.change(folder);
  };
  return changed;
}

// Another program's file put in the place of `name` in `folder`, in one step.
void PutOtherFileAt(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string separator(1, kPathSeparator);
  WriteBytes(folder + separator + "other", bytes);
  std::filesystem::rename(FsPath(folder + separator + "other"), FsPath(folder + separator + name));
}

struct Fault {
  std::string call;  // as CommitCalls names it
  HostError error;
  int nth = 1;  // 0: every one
  std::string name = {};
};

void Inject(CommitCalls& calls, const std::vector<Fault>& faults) {
  for (const Fault& fault : faults) {
    calls.failures.push_back({fault.call, fault.error.here(), fault.nth, fault.name});
  }
}

TEST(CommitFaults, AFailureAnywhereLeavesEveryMessageWholeAndNoNewFileThatCouldGo) {
  const std::string other = Message(kOldDate, "another program's text\r\n");
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    Change change;           // on b.eml
    const HostError* error;  // the run's; null: none
    std::vector<std::string> reported;
    Snapshot after;  // under the temporary folder
    // The error with which the close of b.eml's copy fails, if any: the last call that may tell
    // of a failed write.
    const HostError* b_copy_close = nullptr;
    // Why the row cannot exist on Windows; null where it does.
    const char* not_on_windows = nullptr;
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
  const std::vector<std::string> a_only = {"a.eml"};
  const Case cases[] = {
      {"nothing failing", {}, {}, nullptr, all, all_repaired},
      // The folder, its listing, a message's open and read.
      {"the folder not opened",
       {{"open-folder", kAccessDenied}},
       {},
       &kAccessDenied,
       {},
       none_repaired},
      {"the folder's listing failing at its start",
       {{"list", kDeviceError}},
       {},
       &kDeviceError,
       {},
       none_repaired},
      {"the folder's listing failing after its first entries",
       {{"list", kDeviceError, 2}},
       {},
       &kDeviceError,
       {},
       none_repaired},
      // Every one: an open or read ahead that fails is made again at the message's turn.
      {"b.eml not opened",
       {{"open", kDeviceError, 0, "b.eml"}},
       {},
       &kDeviceError,
       a_only,
       a_repaired},
      {"b.eml not read", {{"read", kReadFault, 0, "b.eml"}}, {}, &kReadFault, a_only, a_repaired},
      // Its new file.
      {"the first new file not made",
       {{"create", kAccessDenied}},
       {},
       &kAccessDenied,
       {},
       none_repaired},
      // a.eml's copy may still be flushing then: it takes its place first, as one at a time.
      {"b.eml's new file not made",
       {{"create", kReadOnlyDisk, 2}},
       {},
       &kReadOnlyDisk,
       a_only,
       a_repaired},
      // a.eml's copy takes one write, so the second write is b.eml's first.
      {"a write of b.eml's copy failing",
       {{"write", kWriteFault, 2}},
       {},
       &kWriteFault,
       a_only,
       a_repaired},
      {"the disk full writing b.eml's copy",
       {{"write", kDiskFull, 2}},
       {},
       &kDiskFull,
       a_only,
       a_repaired},
      {"the quota full writing b.eml's copy",
       {{"write", kQuotaFull, 2}},
       {},
       &kQuotaFull,
       a_only,
       a_repaired},
      {"b.eml's copy over the file size limit",
       {{"write", kTooLarge, 2}},
       {},
       &kTooLarge,
       a_only,
       a_repaired},
      {"the close of b.eml's copy failing",
       {},
       {},
       &kDeviceError,
       a_only,
       a_repaired,
       &kDeviceError},
      {"every flush failing", {{"flush", kDeviceError, 0}}, {}, &kDeviceError, {}, none_repaired},
      {"the disk full at every flush",
       {{"flush", kDiskFull, 0}},
       {},
       &kDiskFull,
       {},
       none_repaired},
      {"the quota full at every flush",
       {{"flush", kQuotaFull, 0}},
       {},
       &kQuotaFull,
       {},
       none_repaired},
      // Its replacement.
      {"the look at b.eml before its replacement failing",
       {{"check", kDeviceError, 1, "b.eml"}},
       {},
       &kDeviceError,
       a_only,
       a_repaired},
      {"the replacement of b.eml failing",
       {{"replace", kCannotReplace, 1, "b.eml"}},
       {},
       &kCannotReplace,
       a_only,
       a_repaired},
      {"the replacement of b.eml refused",
       {{"replace", kAccessDenied, 1, "b.eml"}},
       {},
       &kAccessDenied,
       a_only,
       a_repaired},
      {"the replacement of b.eml on a share that cannot rename",
       {{"replace", kCrossDevice, 1, "b.eml"}},
       {},
       &kCrossDevice,
       a_only,
       a_repaired},
      // c.eml, the last message, so that no other new file is dropped: its new file is all that
      // is left, and the run's error is the replacement's.
      {"the replacement of c.eml failing, then the removal of its new file",
       {{"replace", kCannotReplace, 1, "c.eml"}, {"remove", kDeviceError}},
       {},
       &kCannotReplace,
       {"a.eml", "b.eml"},
       c_copy_left},
      // Every message was put in place; what is not on disk is not counted as done.
      {"the folder's flush failing",
       {{"folder-flush", kDeviceError, 0}},
       {},
       &kDeviceError,
       all,
       all_repaired},
      // The folder changed.
      {"b.eml removed before its copy replaces it",
       {},
       {"check", "b.eml",
        [](const std::string& mail) {
          std::filesystem::remove(FsPath(mail + kPathSeparator + "b.eml"));
        }},
       &kNotFound,
       a_only,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by another file before its copy replaces it",
       {},
       {"check", "b.eml", [&](const std::string& mail) { PutOtherFileAt(mail, "b.eml", other); }},
       &kNotFound,
       a_only,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", other}, {"mail/c.eml", kOld}}},
      // What binds the replacement is the file, not its content.
      {"b.eml replaced by a copy of itself before its copy replaces it",
       {},
       {"check", "b.eml", [](const std::string& mail) { PutOtherFileAt(mail, "b.eml", kBigOld); }},
       &kNotFound,
       a_only,
       a_repaired},
      {"the folder moved away, then the replacement of b.eml failing",
       {{"replace", kCannotReplace, 1, "b.eml"}},
       {"check", "b.eml",
        [](const std::string& mail) {
          std::filesystem::rename(FsPath(mail), FsPath(mail + "-moved"));
        }},
       &kCannotReplace,
       a_only,
       {{"mail-moved", "<dir>"},
        {"mail-moved/a.eml", kNew},
        {"mail-moved/b.eml", kBigOld},
        {"mail-moved/c.eml", kOld}},
       nullptr,
       "the run holds its folder without letting anybody move it "
       "(WindowsHost.TheFolderIsHeldForTheRunAndLetGoAfterIt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.not_on_windows != nullptr) continue;
#endif
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(FsPath(mail));
    WriteBytes(mail + kPathSeparator + "a.eml", kOld);
    WriteBytes(mail + kPathSeparator + "b.eml", kBigOld);
    WriteBytes(mail + kPathSeparator + "c.eml", kOld);
    const std::unique_ptr<CommitCalls> calls = MakeCommitCalls();
    Inject(*calls, c.faults);
    const std::shared_ptr<std::atomic<bool>> changed = Watch(*calls, c.change, mail);
    if (c.b_copy_close != nullptr) {
      // b.eml's copy is the new file whose first write is the second write of the run (a.eml's
      // takes one); copies are flushed and closed on threads of their own, in no set order.
      auto b_copy = std::make_shared<std::pair<std::mutex, std::string>>();
      auto writes = std::make_shared<int>(0);
      calls->fail = [=, error = c.b_copy_close->here()](const std::string& call,
                                                        const std::string& name) {
        const std::lock_guard lock(b_copy->first);
        if (call == "write" && ++*writes == 2) b_copy->second = name;
        return call == "close" && !b_copy->second.empty() && name == b_copy->second ? error : 0;
      };
    }
    const Outcome outcome = RunOver(mail, *calls);
    EXPECT_EQ(outcome.error, c.error == nullptr ? "" : SystemError(c.error->here()).what());
    EXPECT_EQ(outcome.reported, c.reported);
    ExpectHolds(folder, c.after, {{"the other file", other}});
    EXPECT_EQ(*changed, c.change.change != nullptr) << "the change was not made";
  }
}

TEST(CommitFaults, TheOriginalIsKeptDurablyBeforeItIsReplaced) {
  // A recursive run over mail (a.eml, x/b.eml) that keeps the originals in backup, beside it, made
  // as it is needed. a.eml is committed first, so a failure at a backup or a replacement is its.
  const std::string other = Message(kOldDate, "another program's text\r\n");
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    Change change;  // on a.eml
    // What is at backup/a.eml before the run: nothing, "link" (the original itself, as a run
    // cut short leaves it), or these bytes.
    std::string backup_before;
    const HostError* error;  // the run's; null: none
    Snapshot after;          // under the temporary folder
    bool linked = false;     // the backup of a.eml is the original file itself, not a copy
  };
  const Snapshot kept = {{"backup", "<dir>"},   {"backup/a.eml", kOld},
                         {"backup/x", "<dir>"}, {"backup/x/b.eml", kHugeOld},
                         {"mail", "<dir>"},     {"mail/a.eml", kNew},
                         {"mail/x", "<dir>"},   {"mail/x/b.eml", kHugeNew}};
  // The original stays: a backup made for it goes again.
  const Snapshot none_kept = {{"backup", "<dir>"},
                              {"mail", "<dir>"},
                              {"mail/a.eml", kOld},
                              {"mail/x", "<dir>"},
                              {"mail/x/b.eml", kHugeOld}};
  const Snapshot a_swapped = {{"backup", "<dir>"},
                              {"mail", "<dir>"},
                              {"mail/a.eml", other},
                              {"mail/x", "<dir>"},
                              {"mail/x/b.eml", kHugeOld}};
  const Change swap_a = {"link", "a.eml",
                         [&](const std::string& mail) { PutOtherFileAt(mail, "a.eml", other); }};
  const Case cases[] = {
      {"one file system: hard links", {}, {}, "", nullptr, kept, true},
      {"another file system: flushed copies", {{"link", kCrossDevice, 0}}, {}, "", nullptr, kept},
      {"no hard links there, or none this user may make: copies",
       {{"link", kNoLinks, 0}},
       {},
       "",
       nullptr,
       kept},
      {"the original itself there already", {}, {}, "link", nullptr, kept, true},
      {"a copy of the original there already",
       {{"link", kCrossDevice, 0}},
       {},
       kOld,
       nullptr,
       kept},
      {"another file there already",
       {},
       {},
       "older",
       &kTaken,
       {{"backup", "<dir>"},
        {"backup/a.eml", "older"},
        {"mail", "<dir>"},
        {"mail/a.eml", kOld},
        {"mail/x", "<dir>"},
        {"mail/x/b.eml", kHugeOld}}},
      {"the backup folder not flushed",
       {{"folder-flush", kDeviceError, 1, "backup"}},
       {},
       "",
       &kDeviceError,
       none_kept},
      {"the replacement of a.eml failing after its link",
       {{"replace", kCannotReplace, 1, "a.eml"}},
       {},
       "",
       &kCannotReplace,
       none_kept},
      {"the replacement of a.eml failing after its copy",
       {{"replace", kCannotReplace, 1, "a.eml"}, {"link", kCrossDevice, 0}},
       {},
       "",
       &kCannotReplace,
       none_kept},
      {"a.eml replaced by another file just before its link",
       {},
       swap_a,
       "",
       &kNotFound,
       a_swapped},
      {"a.eml replaced by another file just before its copy",
       {{"link", kCrossDevice, 0}},
       swap_a,
       "",
       &kNotFound,
       a_swapped},
  };
  const std::string separator(1, kPathSeparator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    const std::string backup = folder.PathOf("backup");
    std::filesystem::create_directories(FsPath(mail + separator + "x"));
    const std::string a = mail + separator + "a.eml";
    WriteBytes(a, kOld);
    WriteBytes(mail + separator + "x" + separator + "b.eml", kHugeOld);
    if (!c.backup_before.empty()) {
      std::filesystem::create_directory(FsPath(backup));
      if (c.backup_before == "link") {
        std::filesystem::create_hard_link(FsPath(a), FsPath(backup + separator + "a.eml"));
      } else {
        WriteBytes(backup + separator + "a.eml", c.backup_before);
      }
    }
    const unsigned long long a_id = StampOf(a).id;
    const std::filesystem::perms a_permissions = std::filesystem::status(FsPath(a)).permissions();
    const std::unique_ptr<CommitCalls> calls = MakeCommitCalls();
    Inject(*calls, c.faults);
    const std::shared_ptr<std::atomic<bool>> changed = Watch(*calls, c.change, mail);
    EngineOptions options;
    options.recursive = true;
    options.backup_folder = backup;
    const Outcome outcome = RunOver(mail, *calls, options);
    EXPECT_EQ(outcome.error, c.error == nullptr ? "" : SystemError(c.error->here()).what());
    ExpectHolds(folder, c.after, {{"the other file", other}, {"older", "older"}});
    EXPECT_EQ(*changed, c.change.change != nullptr) << "the change was not made";
    const std::vector<std::string> log = calls->Log();
    if (c.change.change) {
      // Nothing of the other file was kept: no copy was made of it.
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const std::string& e) { return e.starts_with("set-times "); }),
                0);
    }
    if (c.error != nullptr) continue;
    const std::string a_kept = backup + separator + "a.eml";
    EXPECT_EQ(StampOf(a_kept).id == a_id, c.linked);
    EXPECT_EQ(std::filesystem::status(FsPath(a_kept)).permissions(), a_permissions);
    if (!c.backup_before.empty()) continue;
    const auto at = [&](const std::string& prefix, std::ptrdiff_t from = 0) {
      return std::find_if(log.begin() + from, log.end(),
                          [&](const std::string& e) { return e.starts_with(prefix); }) -
             log.begin();
    };
    // Each backup is on disk before its original is replaced (mail/x is flushed only after).
    EXPECT_LT(at("folder-flush backup"), at("replace a.eml "));
    EXPECT_LT(at("folder-flush x"), at("replace b.eml "));
    // So is every folder made for them, the backup folder itself too: its name, in the folder
    // above it, before anything is kept in it.
    const std::string root = Utf8Path(FsPath(folder.path()).filename());
    const auto made_backup = at("make-folder backup");
    ASSERT_LT(made_backup, std::ssize(log));
    EXPECT_LT(at("folder-flush " + root, made_backup), at("link "));
    const auto made_x = at("make-folder x");
    ASSERT_LT(made_x, std::ssize(log));
    EXPECT_LT(at("folder-flush backup", made_x), at("replace b.eml "));
    // A copy is on disk, with the original's times, before it takes its name.
    for (std::size_t i = 0; !c.linked && i < log.size(); ++i) {
      if (!log[i].starts_with("name ")) continue;
      const std::string copy = log[i].substr(log[i].rfind(' ') + 1);
      EXPECT_LT(at("set-times " + copy), at("flush " + copy)) << copy;
      EXPECT_LT(at("flush " + copy), static_cast<std::ptrdiff_t>(i)) << copy;
    }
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

TEST(CommitFaults, AFolderWithReplacementsIsFlushedOnEveryWayOutOfTheRun) {
  // a.eml and b.eml take their places; then c.eml ends the run: its backup's name holds other
  // bytes, or a stop comes while c.eml is copied. Either way the names of a.eml and b.eml are on
  // disk before the run returns.
  struct Case {
    const char* what;
    bool stop;
    const HostError* error;  // the run's; null: none
  };
  const Case cases[] = {
      {"an error while the earlier files are put in place", false, &kTaken},
      {"a stop while a message is copied", true, nullptr},
  };
  const std::string separator(1, kPathSeparator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directories(FsPath(mail));
    WriteBytes(mail + separator + "a.eml", kOld);
    WriteBytes(mail + separator + "b.eml", kOld);
    WriteBytes(mail + separator + "c.eml", kBigOld);
    const std::unique_ptr<CommitCalls> calls = MakeCommitCalls();
    EngineOptions options;
    // The copies of a.eml and b.eml take a write each; c.eml's second write comes once both are
    // flushed (a new file is closed after its flush), so that the stop puts them in place.
    std::atomic<int> writes = 0;
    std::atomic<int> flushed = 0;
    std::atomic<bool> stop = false;
    if (c.stop) {
      calls->before = [&](const std::string& call, const std::string& name) {
        if (call == "close" && IsNewFile(name)) ++flushed;
        if (call != "write" || ++writes != 4) return;
        const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (flushed < 2 && std::chrono::steady_clock::now() < given_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
      };
      options.stop_requested = [&] { return stop.load(); };
    } else {
      std::filesystem::create_directories(FsPath(folder.PathOf("bk")));
      folder.Write("bk" + separator + "c.eml", "other bytes");
      options.backup_folder = folder.PathOf("bk");
    }
    const Outcome outcome = RunOver(mail, *calls, options);
    EXPECT_EQ(outcome.error, c.error == nullptr ? "" : SystemError(c.error->here()).what());
    EXPECT_EQ(outcome.stopped, c.stop);
    EXPECT_EQ(outcome.reported, (std::vector<std::string>{"a.eml", "b.eml"}));
    EXPECT_EQ(ReadBytes(mail + separator + "a.eml"), kNew);
    EXPECT_EQ(ReadBytes(mail + separator + "b.eml"), kNew);
    EXPECT_TRUE(ReadBytes(mail + separator + "c.eml") == kBigOld);
    const std::vector<std::string> log = calls->Log();
    const auto last_replace = std::find_if(log.rbegin(), log.rend(), [](const std::string& e) {
      return e.starts_with("replace b.eml ");
    });
    ASSERT_NE(last_replace, log.rend());
    EXPECT_NE(std::find(log.rbegin(), last_replace, "folder-flush mail"), last_replace)
        << "mail was not flushed after its last replacement";
  }
}

}  // namespace
}  // namespace emldatefix
