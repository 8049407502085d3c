// Messages examined ahead on the run's threads: whatever happens to a message between its
// examination ahead and its turn, the run gives what examining the files one at a time gives, and
// so does a dry run; a failure ahead is told only at its turn, never ahead of a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "emldatefix/errors.h"
#include "run/closer.h"
#include "text/message.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "run/run_threads.h"
#include "run/work_ahead.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/repair_file.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::FaultyHost;
using testing::FsPath;
using testing::kCurrent;
using testing::kNew;
using testing::kOld;
using testing::TempFolder;

const std::string kOther = testing::Message("Date: Fri, 31 Dec 2099 23:59:59 +0000", "other\r\n");

// The names in the folder with their bytes; "<not a file>" for anything else.
std::map<std::string, std::string> Contents(const TempFolder& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : folder.Entries()) {
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(FsPath(folder.PathOf(name)));
    contents[name] = std::filesystem::is_regular_file(status) ? folder.Read(name) : "<not a file>";
  }
  return contents;
}

struct Outcome {
  std::int32_t count = -1;  // -1: an error ended the run
  std::string error;
  std::vector<std::string> told;  // repaired and failed files, in their order
  bool stopped = false;
  std::map<std::string, std::string> after;
};

struct Case {
  const char* what;
  // Made in the folder before the run.
  std::function<void(const TempFolder& folder)> make;
  // Made to b.eml at its turn; false where the system refuses it (Windows lets nobody rename,
  // remove or write a file the run has open).
  std::function<bool(const TempFolder& folder)> change;
  // b.eml's examination ahead fails; one at a time, b.eml is examined as it is then.
  bool fails_ahead = false;
  // The run is asked to stop once a.eml is examined.
  bool stop_after_a = false;
  bool keep_going = false;
};

// Runs the folder one file at a time, `change` made just before b.eml's turn.
Outcome OneAtATime(const TempFolder& folder, const Case& c, bool change) {
  Outcome outcome;
  std::vector<FolderEntry> entries;
  for (const std::string& name : folder.Entries()) entries.push_back({name});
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
      if (entry.name == "b.eml" && change) c.change(folder);
      try {
        testing::RepairFile(folder.path() + kPathSeparator, entry.name, count, options);
      } catch (const Error& error) {
        if (!c.keep_going) throw;
        outcome.told.push_back("failed " + entry.name + ": " + error.what());
      }
    }
    outcome.count = count;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  outcome.after = Contents(folder);
  return outcome;
}

// Runs the folder as one run with every message examined ahead. `at_turn` tells whether b.eml's
// turn came after its examination ahead (the change is made there), `changed` whether the change
// took.
Outcome Ahead(const TempFolder& folder, const Case& c, bool dry_run, bool& at_turn, bool& changed) {
  Outcome outcome;
  FaultyHost host;
  const std::string b = folder.path() + kPathSeparator + "b.eml";
  if (c.fails_ahead) host.failures.push_back({"open " + b, IoError(ErrorKind::kOther, 5), 1});
  bool a_examined = false;
  host.before = [&](const std::string& line) {
    if (line != "unchanged " + b || at_turn) return;
    at_turn = true;
    if (c.change) changed = c.change(folder);
  };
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
  options.on_progress = [&](const Progress& progress) { a_examined = progress.examined >= 1; };
  options.stop_requested = [&] { return c.stop_after_a && a_examined; };
  try {
    const RunResult result = RepairFolder(folder.path(), options);
    outcome.count = result.RepairedCount;
    outcome.stopped = result.stopped;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  outcome.after = Contents(folder);
  return outcome;
}

TEST(WorkAhead, WhatHappensBetweenAnExaminationAheadAndItsTurnIsTakenAsItIsAtItsTurn) {
  const auto rename_over_b = [](const TempFolder& folder, const std::string& bytes) {
    folder.Write("other", bytes);
    std::error_code error;
    std::filesystem::rename(FsPath(folder.PathOf("other")), FsPath(folder.PathOf("b.eml")), error);
    if (error) std::filesystem::remove(FsPath(folder.PathOf("other")));
    return !error;
  };
  const Case cases[] = {
      {"b.eml replaced by another message",
       {},
       [&](const TempFolder& folder) { return rename_over_b(folder, kOther); }},
      {"b.eml replaced by a message that needs no repair",
       {},
       [&](const TempFolder& folder) { return rename_over_b(folder, kCurrent); }},
      {"b.eml removed",
       {},
       [](const TempFolder& folder) {
         std::error_code error;
         return std::filesystem::remove(FsPath(folder.PathOf("b.eml")), error);
       }},
      {"b.eml renamed away",
       {},
       [](const TempFolder& folder) {
         std::error_code error;
         std::filesystem::rename(FsPath(folder.PathOf("b.eml")), FsPath(folder.PathOf("b.txt")),
                                 error);
         return !error;
       }},
      {"b.eml made read-only",
       {},
       [](const TempFolder& folder) {
         testing::MakeReadOnly(folder.PathOf("b.eml"));
         return true;
       }},
      {"b.eml a hard link to a.eml, repaired just before it",
       [](const TempFolder& folder) {
         std::filesystem::remove(FsPath(folder.PathOf("b.eml")));
         std::filesystem::create_hard_link(FsPath(folder.PathOf("a.eml")),
                                           FsPath(folder.PathOf("b.eml")));
       },
       {}},
      {"b.eml failing ahead, well at its turn", {}, {}, true},
      {"b.eml failing ahead, a stop before its turn",
       [](const TempFolder& folder) { folder.Write("a.eml", kCurrent); },
       {},
       true,
       true},
      {"b.eml empty, with keep-going",
       [](const TempFolder& folder) { folder.Write("b.eml", ""); },
       {},
       false,
       false,
       true},
#ifndef _WIN32
      {"b.eml made a link to c.eml",
       {},
       [](const TempFolder& folder) {
         std::filesystem::remove(folder.PathOf("b.eml"));
         std::filesystem::create_symlink("c.eml", folder.PathOf("b.eml"));
         return true;
       }},
      {"b.eml made a FIFO",
       {},
       [](const TempFolder& folder) {
         std::filesystem::remove(folder.PathOf("b.eml"));
         return ::mkfifo(folder.PathOf("b.eml").c_str(), 0644) == 0;
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = [&](TempFolder& folder) {
      for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml"}) folder.Write(name, kOld);
      if (c.make) c.make(folder);
    };
    TempFolder ahead_folder;
    made(ahead_folder);
    bool at_turn = false;
    bool changed = false;
    const Outcome ahead = Ahead(ahead_folder, c, false, at_turn, changed);
    if (c.change) {
      EXPECT_TRUE(at_turn) << "b.eml was not examined ahead";
#ifndef _WIN32
      EXPECT_TRUE(changed) << "the change was refused";
#endif
    }

    TempFolder dry_folder;
    made(dry_folder);
    const std::map<std::string, std::string> dry_before = Contents(dry_folder);
    bool dry_at_turn = false;
    bool dry_changed = false;
    const Outcome dry = Ahead(dry_folder, c, true, dry_at_turn, dry_changed);

    TempFolder one_folder;
    made(one_folder);
    const Outcome one = OneAtATime(one_folder, c, changed);

    EXPECT_EQ(ahead.count, one.count);
    EXPECT_EQ(ahead.error, one.error);
    EXPECT_EQ(ahead.told, one.told);
    EXPECT_EQ(ahead.stopped, one.stopped);
    EXPECT_EQ(ahead.after, one.after);
    EXPECT_EQ(dry.count, one.count) << "the dry run";
    EXPECT_EQ(dry.error, one.error) << "the dry run";
    EXPECT_EQ(dry.told, one.told) << "the dry run";
    // The dry run changed nothing but what the test changed.
    if (!dry_changed) {
      EXPECT_EQ(Contents(dry_folder), dry_before) << "the dry run";
    }
  }
}

TEST(WorkAhead, AFileTheRunIsDoneWithHoldsARoomOfTheWindowUntilItIsClosed) {
  // The run gives the files it is done with to be closed by the threads working ahead, between two
  // messages, each holding a room of the window. Here each such close takes a while: meanwhile the
  // file still counts in the window, so that the files open ahead and those waiting for their
  // close together are never more than the window.
  constexpr std::size_t kWindow = 4;
  TempFolder folder;
  for (int i = 0; i < 24; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    folder.Write(name, kCurrent);
  }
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
    WorkAhead ahead(threads, closer, kWindow);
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
