// Messages examined ahead on the run's threads: a message is decided as it was when it was
// examined ahead, or as it is at its turn, and nothing else. Whatever happens to it between the
// two, the run gives what examining the files one at a time gives with that change made just
// after the message's turn, or just before it; and so does a dry run. A failure ahead is told
// only at its turn, never ahead of a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "emldatefix/errors.h"
#include "emldatefix/repair_folder.h"
#include "run/closer.h"
#include "run/run.h"
#include "run/run_threads.h"
#include "run/work_ahead.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/repair_file.h"
#include "support/temp_folder.h"
#include "text/message.h"

namespace emldatefix {
namespace {

using testing::FaultyHost;
using testing::FsPath;
using testing::kCurrent;
using testing::kNew;
using testing::kOld;
using testing::TempFolder;

const std::string kOther = testing::Message("Date: Fri, 31 Dec 2099 23:59:59 +0000", "other\r\n");

// Longer than what a thread reads ahead of a message, in two versions of the same size, mode and
// links: what is read at the turn is not what was read ahead.
std::string Upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}
const std::string kBody = testing::Lines(2 * kExaminedAheadBytes);
const std::string kLongOld = testing::Message(testing::kOldDate, kBody);
const std::string kLongOldRewritten = testing::Message(testing::kOldDate, Upper(kBody));
const std::string kLongCurrent = testing::Message("Date: Thu, 01 Jan 2024 12:34:56 +0900", kBody);

// The names in a folder with their bytes; "<not a file>" for anything else.
void AddContents(const TempFolder& folder, const std::string& prefix,
                 std::map<std::string, std::string>& contents) {
  for (const std::string& name : folder.Entries()) {
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(FsPath(folder.PathOf(name)));
    contents[prefix + name] =
        std::filesystem::is_regular_file(status) ? folder.Read(name) : "<not a file>";
  }
}

// The run's folder and a folder beside it, as a run leaves them.
struct Folders {
  TempFolder mail;
  TempFolder outside;

  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    AddContents(mail, "", contents);
    AddContents(outside, "outside/", contents);
    return contents;
  }
};

struct Outcome {
  std::int32_t count = -1;  // -1: an error ended the run
  std::string error;
  std::vector<std::string> told;  // repaired and failed files, in their order
  bool stopped = false;
  std::map<std::string, std::string> after;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  out << "count " << outcome.count << ", error \"" << outcome.error << "\", told:";
  for (const std::string& line : outcome.told) out << " [" << line << "]";
  if (outcome.stopped) out << ", stopped";
  for (const auto& [name, bytes] : outcome.after) {
    out << "\n  " << name << ": "
        << (bytes == kOld ? "old" : bytes == kNew ? "new" : bytes == kCurrent ? "current" : bytes == kOther ? "other" : bytes == kLongOld ? "long old" : bytes == kLongOldRewritten ? "long old, rewritten" : bytes == kLongCurrent ? "long current" : std::to_string(bytes.size()) + " bytes");
  }
  return out;
}

struct Case {
  const char* what;
  // Made in the folders before the run.
  std::function<void(const Folders& folders)> make;
  // Made to b.eml after the folder was listed, just before a thread opens it ahead.
  std::function<void(const Folders& folders)> before_ahead;
  // Made to b.eml between its examination ahead and its turn; false where the system refuses it
  // (Windows lets nobody rename, remove or write a file the run has open).
  std::function<bool(const Folders& folders)> change;
  // b.eml's examination ahead fails; one at a time, b.eml is examined as it is then.
  bool fails_ahead = false;
  // The run is asked to stop once a.eml is examined.
  bool stop_after_a = false;
  bool keep_going = false;
};

enum class When { kNever, kJustBeforeB, kJustAfterB };

// Runs the folder one file at a time, the change made just before or just after b.eml's turn.
Outcome OneAtATime(const Folders& folders, const Case& c, When when) {
  Outcome outcome;
  std::vector<FolderEntry> entries;
  for (const std::string& name : folders.mail.Entries()) entries.push_back({name});
  std::int32_t count = 0;
  EngineOptions options;
  options.on_repaired = [&](const std::string& path) {
    outcome.told.push_back("repaired " + testing::Utf8Path(FsPath(path).filename()));
  };
  try {
    for (const FolderEntry& entry : testing::MessageEntries(entries)) {
      if (entry.name == "b.eml" && c.stop_after_a) {
        outcome.stopped = true;
        break;
      }
      if (entry.name == "b.eml" && c.before_ahead) c.before_ahead(folders);
      if (entry.name == "b.eml" && when == When::kJustBeforeB) c.change(folders);
      try {
        testing::RepairFile(folders.mail.path() + kPathSeparator, entry.name, count, options);
      } catch (const Error& error) {
        if (!c.keep_going) throw;
        outcome.told.push_back("failed " + entry.name + ": " + error.what());
      }
      if (entry.name == "b.eml" && when == When::kJustAfterB) c.change(folders);
    }
    outcome.count = count;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  outcome.after = folders.Contents();
  return outcome;
}

// Runs the folder as one run with every message examined ahead; the change is made once a thread
// has examined b.eml ahead (`ahead`), while the run waits just after a.eml's turn. `changed`
// tells whether the change took.
Outcome Ahead(const Folders& folders, const Case& c, bool dry_run, bool& ahead, bool& changed) {
  Outcome outcome;
  FaultyHost host;
  const std::string b = folders.mail.path() + kPathSeparator + "b.eml";
  if (c.fails_ahead) host.failures.push_back({"open " + b, IoError(ErrorKind::kOther, 5), 1});
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable examined;
  // The thread that opens b.eml ahead; its next first read is b.eml's (by the name of the file
  // reached, a link's target).
  std::optional<std::thread::id> examining;
  host.before = [&](const std::string& line) {
    if (line != "open " + b || std::this_thread::get_id() == run_thread) return;
    const std::lock_guard lock(mutex);
    if (examining) return;
    examining = std::this_thread::get_id();
    if (c.before_ahead) c.before_ahead(folders);
  };
  host.after = [&](const std::string& line) {
    if (!line.starts_with("first-read ")) return;
    const std::lock_guard lock(mutex);
    if (examining != std::this_thread::get_id() || ahead) return;
    ahead = true;
    examined.notify_all();
  };
  bool a_done = false;
  EngineOptions options;
  options.host = &host;
  options.work_ahead_always = true;
  options.dry_run = dry_run;
  options.keep_going = c.keep_going;
  options.on_repaired = [&](const std::string& path) {
    outcome.told.push_back("repaired " + testing::Utf8Path(FsPath(path).filename()));
  };
  options.on_failed = [&](const Error& error) {
    outcome.told.push_back("failed " + testing::Utf8Path(FsPath(error.path()).filename()) + ": " +
                           error.what());
  };
  options.on_progress = [&](const Progress& progress) {
    if (progress.examined != 1 || a_done) return;
    a_done = true;
    if (!c.change) return;
    std::unique_lock lock(mutex);
    examined.wait_for(lock, std::chrono::seconds(10), [&] { return ahead; });
    changed = c.change(folders);
  };
  options.stop_requested = [&] { return c.stop_after_a && a_done; };
  try {
    const RunResult result = RepairFolder(folders.mail.path(), options);
    outcome.count = result.RepairedCount;
    outcome.stopped = result.stopped;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  outcome.after = folders.Contents();
  return outcome;
}

// `count` messages of `bytes`, m00.eml, m01.eml, ...
void WriteNumbered(const TempFolder& folder, int count, const std::string& bytes) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    folder.Write(name, bytes);
  }
}

bool RenameOverB(const Folders& folders, const std::string& bytes) {
  folders.mail.Write("other", bytes);
  std::error_code error;
  std::filesystem::rename(FsPath(folders.mail.PathOf("other")),
                          FsPath(folders.mail.PathOf("b.eml")), error);
  if (error) std::filesystem::remove(FsPath(folders.mail.PathOf("other")));
  return !error;
}

// b.eml's bytes overwritten in place: the same file, its size, mode and links as they were.
bool RewriteB(const Folders& folders, const std::string& bytes) {
  std::fstream file(FsPath(folders.mail.PathOf("b.eml")),
                    std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

bool RemoveB(const Folders& folders) {
  std::error_code error;
  return std::filesystem::remove(FsPath(folders.mail.PathOf("b.eml")), error);
}

TEST(WorkAhead, AMessageIsDecidedAsItWasWhenExaminedAheadOrAsItIsAtItsTurn) {
  const auto write_b = [](const std::string& bytes) {
    return [bytes](const Folders& folders) { folders.mail.Write("b.eml", bytes); };
  };
  const auto rename_over_b = [](const std::string& bytes) {
    return [bytes](const Folders& folders) { return RenameOverB(folders, bytes); };
  };
  const auto rewrite_b = [](const std::string& bytes) {
    return [bytes](const Folders& folders) { return RewriteB(folders, bytes); };
  };
#ifndef _WIN32
  // Links and FIFOs, which Windows programs under Wine do not meet: Wine shows a link as the file
  // it leads to, and a FIFO as nothing it can open.
  const auto link_b = [](const std::string& target) {
    return [target](const Folders& folders) {
      std::filesystem::remove(folders.mail.PathOf("b.eml"));
      std::filesystem::create_symlink(target, folders.mail.PathOf("b.eml"));
      return true;
    };
  };
  const auto fifo_b = [](const Folders& folders) {
    RemoveB(folders);
    return ::mkfifo(folders.mail.PathOf("b.eml").c_str(), 0644) == 0;
  };
  // A message when the folder is listed, a link by the time a thread opens it ahead.
  const auto outside_x = [](const Folders& folders) { folders.outside.Write("x.eml", kOld); };
  const auto link_b_outside = [](const Folders& folders) {
    std::filesystem::remove(folders.mail.PathOf("b.eml"));
    std::filesystem::create_symlink(folders.outside.PathOf("x.eml"), folders.mail.PathOf("b.eml"));
  };
  const auto link_b_to_d = [](const Folders& folders) {
    std::filesystem::remove(folders.mail.PathOf("b.eml"));
    std::filesystem::create_symlink("d.eml", folders.mail.PathOf("b.eml"));
  };
#endif
  const Case cases[] = {
      {"b.eml replaced by another message", {}, {}, rename_over_b(kOther)},
      {"b.eml replaced by a message that needs no repair", {}, {}, rename_over_b(kCurrent)},
      {"b.eml, needing no repair, replaced by a message to repair",
       write_b(kCurrent),
       {},
       rename_over_b(kOther)},
      {"b.eml removed", {}, {}, RemoveB},
      {"b.eml renamed away",
       {},
       {},
       [](const Folders& folders) {
         std::error_code error;
         std::filesystem::rename(FsPath(folders.mail.PathOf("b.eml")),
                                 FsPath(folders.mail.PathOf("b.txt")), error);
         return !error;
       }},
      {"b.eml made read-only",
       {},
       {},
       [](const Folders& folders) {
         testing::MakeReadOnly(folders.mail.PathOf("b.eml"));
         return true;
       }},
      {"b.eml, longer than what is read ahead, rewritten in place as long",
       write_b(kLongOld),
       {},
       rewrite_b(kLongOldRewritten)},
      {"b.eml, longer than what is read ahead, rewritten in place as long, needing no repair",
       write_b(kLongOld),
       {},
       rewrite_b(kLongCurrent)},
      {"b.eml, needing no repair, rewritten in place as long, to repair",
       write_b(kLongCurrent),
       {},
       rewrite_b(kLongOld)},
      {"b.eml a hard link to a.eml, repaired just before it",
       [](const Folders& folders) {
         std::filesystem::remove(FsPath(folders.mail.PathOf("b.eml")));
         std::filesystem::create_hard_link(FsPath(folders.mail.PathOf("a.eml")),
                                           FsPath(folders.mail.PathOf("b.eml")));
       },
       {},
       {}},
      {"b.eml failing ahead, well at its turn", {}, {}, {}, true},
      {"b.eml failing ahead, a stop before its turn",
       [](const Folders& folders) { folders.mail.Write("a.eml", kCurrent); },
       {},
       {},
       true,
       true},
      {"b.eml empty, with keep-going", write_b(""), {}, {}, false, false, true},
#ifndef _WIN32
      {"b.eml made a link to c.eml", {}, {}, link_b("c.eml")},
      {"b.eml made a FIFO", {}, {}, fifo_b},
      {"b.eml a link to a message outside, then a message", outside_x, link_b_outside,
       rename_over_b(kOther)},
      {"b.eml a link to a message outside, then a link to c.eml", outside_x, link_b_outside,
       link_b("c.eml")},
      {"b.eml a link to a message outside, then nothing", outside_x, link_b_outside, RemoveB},
      {"b.eml a link to a message outside, then a FIFO", outside_x, link_b_outside, fifo_b},
      {"b.eml a link to d.eml, then a message", {}, link_b_to_d, rename_over_b(kOther)},
      {"b.eml a link to d.eml, then a link to c.eml", {}, link_b_to_d, link_b("c.eml")},
      {"b.eml a link to d.eml, then nothing", {}, link_b_to_d, RemoveB},
      {"b.eml a link to d.eml, then a FIFO", {}, link_b_to_d, fifo_b},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = [&](Folders& folders) {
      for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml"}) folders.mail.Write(name, kOld);
      if (c.make) c.make(folders);
    };
    // What one file at a time gives with the change just before b.eml's turn, and just after it.
    Outcome allowed[2];
    for (const When when : {When::kJustBeforeB, When::kJustAfterB}) {
      Folders folders;
      made(folders);
      allowed[when == When::kJustAfterB] = OneAtATime(folders, c, c.change ? when : When::kNever);
    }
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(dry_run ? "the dry run" : "the run");
      Folders folders;
      made(folders);
      const std::map<std::string, std::string> before = folders.Contents();
      bool ahead = false;
      bool changed = false;
      Outcome outcome = Ahead(folders, c, dry_run, ahead, changed);
      if (c.change) {
        EXPECT_TRUE(ahead) << "b.eml was not examined ahead";
#ifndef _WIN32
        EXPECT_TRUE(changed) << "the change was refused";
#endif
      }
      if (!dry_run && (changed || !c.change)) {
        EXPECT_TRUE(outcome == allowed[0] || outcome == allowed[1])
            << "the run:\n" << outcome << "\nas at b.eml's turn:\n" << allowed[0]
            << "\nas examined ahead:\n" << allowed[1];
      }
      if (!dry_run && c.change && !changed) {
        // Refused: as if nothing had been tried.
        Folders untouched;
        made(untouched);
        EXPECT_EQ(outcome, OneAtATime(untouched, c, When::kNever));
      }
      if (dry_run) {
        // What it tells is what a run would do; it changes nothing but what the test changed.
        const auto same = [&](const Outcome& one) {
          return outcome.count == one.count && outcome.error == one.error &&
                 outcome.told == one.told && outcome.stopped == one.stopped;
        };
        if (changed || !c.change) {
          EXPECT_TRUE(same(allowed[0]) || same(allowed[1])) << "the dry run:\n" << outcome;
        }
        if (!changed) {
          EXPECT_EQ(outcome.after, before);
        }
      }
    }
  }
}

TEST(WorkAhead, AFolderOpenedAheadIsWalkedAsItWasThenOrNotAtAll) {
  // mail/A and mail/B, sub-folders, swapped while the run is still in mail: before a thread opens A
  // ahead, or after it has opened and listed it. The walk goes into each folder as the folder
  // mail's listing showed, or reports it as gone: as one at a time does with the swap made just
  // before the walk goes into A, or just after it went in. One folder's listing is never walked
  // with the files of another.
  enum class Swap { kBeforeOpenedAhead, kAfterListedAhead };
  for (const Swap swap : {Swap::kBeforeOpenedAhead, Swap::kAfterListedAhead}) {
    SCOPED_TRACE(swap == Swap::kBeforeOpenedAhead ? "swapped before A is opened ahead"
                                                  : "swapped after A is listed ahead");
    const auto made = [](const TempFolder& folder) {
      folder.Write("r.eml", kOld);
      std::filesystem::create_directory(FsPath(folder.PathOf("A")));
      std::filesystem::create_directory(FsPath(folder.PathOf("B")));
      folder.Write("A/a1.eml", kOld);
      folder.Write("A/a2.eml", kOld);
      folder.Write("B/b1.eml", kOld);
    };
    const auto swapped = [](const TempFolder& folder) {
      std::error_code error;
      const auto a = FsPath(folder.PathOf("A"));
      const auto b = FsPath(folder.PathOf("B"));
      const auto aside = FsPath(folder.PathOf("aside"));
      std::filesystem::rename(a, aside, error);
      if (error) return false;
      std::filesystem::rename(b, a, error);
      if (error) {
        std::filesystem::rename(aside, a, error);
        return false;
      }
      std::filesystem::rename(aside, b, error);
      return !error;
    };
    // Runs mail through `host`; `examined` is called after each message.
    const auto run = [&](const TempFolder& folder, FaultyHost& host, bool ahead,
                         std::function<void()> examined = {}) {
      Outcome outcome;
      EngineOptions options;
      options.on_progress = [&](const Progress&) {
        if (examined) examined();
      };
      options.host = &host;
      options.recursive = true;
      options.keep_going = true;
      options.work_ahead = ahead ? kWorkAheadWindow : 0;
      options.work_ahead_always = ahead;
      const std::string root = folder.path() + kPathSeparator;
      const auto below = [&](std::string path) {
        std::replace(path.begin(), path.end(), kPathSeparator, '/');
        return path.substr(root.size());
      };
      options.on_repaired = [&](const std::string& path) {
        outcome.told.push_back("repaired " + below(path));
      };
      options.on_failed = [&](const Error& error) {
        outcome.told.push_back("failed " + below(error.path()) + ": " + error.what());
      };
      try {
        outcome.count = RepairFolder(folder.path(), options).RepairedCount;
      } catch (const Error& error) {
        outcome.error = error.what();
      }
      for (const char* name : {"r.eml", "A/a1.eml", "A/a2.eml", "A/b1.eml", "B/a1.eml",
                               "B/a2.eml", "B/b1.eml"}) {
        const std::filesystem::path path = FsPath(folder.PathOf(name));
        if (std::filesystem::exists(path)) outcome.after[name] = folder.Read(name);
      }
      return outcome;
    };
    const std::thread::id run_thread = std::this_thread::get_id();

    // One at a time: just before the walk opens A, and just after it listed A.
    Outcome allowed[2];
    for (const bool after : {false, true}) {
      TempFolder folder;
      made(folder);
      const std::string a = folder.path() + kPathSeparator + "A";
      FaultyHost host;
      bool done = false;
      // (Only the run's own thread opens and lists folders here: no work ahead.)
      host.before = [&](const std::string& line) {
        if (line == "subfolder " + a && !after && !done) done = swapped(folder);
      };
      host.after = [&](const std::string& line) {
        if (line == "list " + a && after && !done) done = swapped(folder);
      };
      allowed[after] = run(folder, host, false);
      // Windows lets nobody rename the folders of a folder that a run holds open.
      if (!done) GTEST_SKIP() << "this system keeps the folders of a folder in use from moving";
    }

    TempFolder folder;
    made(folder);
    const std::string a = folder.path() + kPathSeparator + "A";
    FaultyHost host;
    std::mutex mutex;
    std::condition_variable changed;
    bool tried = false;
    bool done = false;
    const auto try_swap = [&] {
      const std::lock_guard lock(mutex);
      if (tried) return;
      tried = true;
      done = swapped(folder);
      changed.notify_all();
    };
    host.before = [&](const std::string& line) {
      if (swap == Swap::kBeforeOpenedAhead && line == "subfolder " + a &&
          std::this_thread::get_id() != run_thread) {
        try_swap();
      }
    };
    host.after = [&](const std::string& line) {
      if (swap == Swap::kAfterListedAhead && line == "list " + a &&
          std::this_thread::get_id() != run_thread) {
        try_swap();
      }
    };
    // The run waits in mail, after r.eml, until the thread working ahead has come to A.
    const Outcome outcome = run(folder, host, true, [&] {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return tried; });
    });
    EXPECT_TRUE(tried) << "A was not opened ahead";
    if (done) {
      EXPECT_TRUE(outcome == allowed[0] || outcome == allowed[1])
          << "the run:\n" << outcome << "\nas at the walk's turn:\n" << allowed[0]
          << "\nas opened ahead:\n" << allowed[1];
    } else {
      // Refused (Windows lets nobody rename a folder that is open): as if nothing was tried.
      TempFolder untouched;
      made(untouched);
      FaultyHost plain;
      EXPECT_EQ(outcome, run(untouched, plain, false));
    }
  }
}

TEST(WorkAhead, AStopWhileTheRunWaitsForAThreadPutsTheFlushedCopiesInPlace) {
  // The thread that opens c.eml ahead is held there, so that the run waits for it once a.eml and
  // b.eml are copied; their copies are flushed meanwhile. The stop comes while the run waits: as
  // between two messages, those copies take their places and count, and nothing after them does.
  TempFolder folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml"}) folder.Write(name, kOld);
  const std::string c = folder.path() + kPathSeparator + "c.eml";
  FaultyHost host;
  std::mutex mutex;
  std::condition_variable changed;
  int flushed = 0;
  bool stop = false;
  bool stop_seen = false;
  const std::thread::id run_thread = std::this_thread::get_id();
  host.before = [&](const std::string& line) {
    if (line != "open " + c || std::this_thread::get_id() == run_thread) return;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return stop_seen; });
  };
  host.after = [&](const std::string& line) {
    if (!line.starts_with("flushed ")) return;
    const std::lock_guard lock(mutex);
    ++flushed;
    changed.notify_all();
  };
  EngineOptions options;
  options.host = &host;
  options.work_ahead_always = true;
  std::vector<std::string> repaired;
  options.on_repaired = [&](const std::string& path) {
    repaired.push_back(testing::Utf8Path(FsPath(path).filename()));
  };
  // The first report after b.eml comes from the run's wait for c.eml: the stop is asked for there.
  int after_b = 0;
  options.on_progress = [&](const Progress& progress) {
    if (progress.examined != 2 || ++after_b != 2) return;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return flushed == 2; });
    stop = true;
  };
  options.stop_requested = [&] {
    const std::lock_guard lock(mutex);
    if (stop) stop_seen = true;
    changed.notify_all();
    return stop;
  };
  const RunResult result = RepairFolder(folder.path(), options);
  EXPECT_EQ(after_b, 2) << "the run did not wait for c.eml";
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.RepairedCount, 2);
  EXPECT_EQ(repaired, (std::vector<std::string>{"a.eml", "b.eml"}));
  EXPECT_EQ(folder.Read("a.eml"), kNew);
  EXPECT_EQ(folder.Read("b.eml"), kNew);
  EXPECT_EQ(folder.Read("c.eml"), kOld);
  EXPECT_EQ(folder.Read("d.eml"), kOld);
  EXPECT_EQ(folder.Entries().size(), 4u);
}

TEST(WorkAhead, OnItsWayOutTheRunClosesWhatIsOpenAheadAllAtOnce) {
  // A stop once the window is full: every close after it waits, here, until many are under way at
  // once (or a while has gone by), as each would wait for a share's answer. The way out hands the
  // files open ahead to as many threads as there may be, not to a few, nor to the run itself one
  // after another; and it leaves nothing open.
  constexpr int kMany = 16;  // twice the closer's own bound
  TempFolder folder;
  WriteNumbered(folder, 60, kCurrent);
  FaultyHost host;
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int opened_ahead = 0;
  int open = 0;
  bool stop = false;
  int closing = 0;
  int most_closing = 0;
  bool many_at_once = false;
  bool closed_on_the_run = false;
  host.after = [&](const std::string& line) {
    if (!line.starts_with("open ")) return;
    const std::lock_guard lock(mutex);
    ++open;
    if (std::this_thread::get_id() != run_thread) ++opened_ahead;
    changed.notify_all();
  };
  host.before = [&](const std::string& line) {
    if (!line.starts_with("close ")) return;
    std::unique_lock lock(mutex);
    --open;
    if (!stop) return;
    if (std::this_thread::get_id() == run_thread) closed_on_the_run = true;
    ++closing;
    most_closing = std::max(most_closing, closing);
    many_at_once = many_at_once || closing >= kMany;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return many_at_once; });
    --closing;
  };
  EngineOptions options;
  options.host = &host;
  options.work_ahead_always = true;
  options.on_progress = [&](const Progress& progress) {
    if (progress.examined != 2) return;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return opened_ahead >= 30; });
    stop = true;
  };
  options.stop_requested = [&] {
    const std::lock_guard lock(mutex);
    return stop;
  };
  const RunResult result = RepairFolder(folder.path(), options);
  EXPECT_TRUE(result.stopped);
  EXPECT_GE(most_closing, kMany);
  EXPECT_FALSE(closed_on_the_run);
  EXPECT_EQ(open, 0);
}

TEST(WorkAhead, WhereTheHostCannotTellTheRunWorksAheadOnceItsOpensWait) {
  // A host that cannot tell whether a read waited, on a share where the open is what waits and
  // the first read then finds the file here (Wine's server fetches the file at its open): the
  // run's own messages are opened slowly, and the run works ahead from then on.
  TempFolder folder;
  WriteNumbered(folder, 12, kCurrent);
  FaultyHost host;
  host.cannot_tell = true;
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  int opened_ahead = 0;
  host.before = [&](const std::string& line) {
    if (!line.starts_with("open ")) return;
    std::this_thread::sleep_for(2 * kWaitedAtLeast);
    const std::lock_guard lock(mutex);
    if (std::this_thread::get_id() != run_thread) ++opened_ahead;
  };
  EngineOptions options;
  options.host = &host;
  const RunResult result = RepairFolder(folder.path(), options);
  EXPECT_EQ(result.RepairedCount, 0);
  EXPECT_GT(opened_ahead, 0);
}

TEST(WorkAhead, AFileTheRunIsDoneWithHoldsARoomOfTheWindowUntilItIsClosed) {
  // The run gives the files it is done with to be closed by the threads working ahead, between two
  // messages, each holding a room of the window. Here each such close takes a while: meanwhile the
  // file still counts in the window, so that the files open ahead and those waiting for their
  // close together are never more than the window.
  constexpr std::size_t kWindow = 4;
  TempFolder folder;
  WriteNumbered(folder, 24, kCurrent);
  FaultyHost host;
  const std::thread::id run_thread = std::this_thread::get_id();
  std::mutex mutex;
  int open = 0;  // message files opened and not closed
  int held = 0;  // of them, those the run holds (counted from before it asks for one)
  int most = 0;  // open and not held: opened ahead, or waiting for their close
  host.before = [&](const std::string& line) {
    if (line.starts_with("open ")) {
      const std::lock_guard lock(mutex);
      ++open;
      most = std::max(most, open - held);
    } else if (line.starts_with("close ")) {
      if (std::this_thread::get_id() != run_thread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const std::lock_guard lock(mutex);
      --open;
    }
  };
  const auto counted = [&](int change) {
    const std::lock_guard lock(mutex);
    held += change;
  };
  RunThreads threads(kWindow + 2);
  {
    Closer closer(threads, 2, 2);
    WorkAhead ahead(threads, closer, kWindow, false);
    ahead.Pace(true, kWindow);
    ListedFolder listed;
    listed.folder = host.OpenFolder(folder.path());
    listed.id = listed.folder->Id();
    listed.entries = Sorted(listed.folder->List());
    ahead.Enter(listed, {});
    std::size_t lent = 0;
    const std::vector<FolderEntry>& entries = *listed.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!IsMessageName(entries[i].name)) continue;
      counted(1);
      std::unique_ptr<Examined> examined = ahead.Take(i, {});
      std::unique_ptr<MessageFile> file =
          examined != nullptr ? std::move(examined->file) : listed.folder->Open(entries[i]);
      const FileId id = file->Id();
      if (std::function<void()> room = ahead.Lend()) {
        ++lent;
        closer.CloseLater(std::move(file), id, Closer::By::kThreadsAhead, std::move(room));
      } else {
        file.reset();
      }
      counted(-1);
    }
    ahead.Leave();
    ahead.Stop();
    EXPECT_GT(lent, 0u);
  }
  EXPECT_GT(most, 1);
  EXPECT_LE(most, static_cast<int>(kWindow));
  EXPECT_EQ(open, 0);
}

}  // namespace
}  // namespace emldatefix
