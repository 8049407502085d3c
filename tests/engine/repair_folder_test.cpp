/*
 * Runs RepairFolder on real files in temporary folders and compares the count, the callbacks and
 * the errors with what is on disk afterwards. The plain cases write messages with old or current
 * bytes, run the repair and read the files back. Where the moment matters, a FaultyHost handed
 * over in EngineOptions makes a flush fail, or calls a hook just before a step of the walk so that
 * the test can move folders at that point. What the callbacks tell is gathered in one list, so
 * comparing it checks the order as well as the content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "emldatefix/errors.h"
#include "run/paths.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/temp_folder.h"
#include "emldatefix/texts.h"

namespace emldatefix {
namespace {

using testing::kCurrent;
using testing::kNew;
using testing::kOld;
using testing::Message;
using testing::ReadBytes;
using testing::TempFolder;

// Held as a string rather than a char so that it can also be bound to a const std::string& and
// joined to literals on either side.
const std::string kSeparator(1, kPathSeparator);

// Does a real run, not a dry one: the files are changed, so a second call on the same folder gives
// an empty list. The paths come in the order in which on_repaired was called. The count is stored
// only where the caller passes a pointer.
std::vector<std::string> RepairedPaths(const std::string& folder, std::int32_t* count = nullptr) {
  std::vector<std::string> paths;
  EngineOptions options;
  options.on_repaired = [&](const std::string& path) { paths.push_back(path); };
  const std::int32_t repaired = RepairFolder(folder, options).RepairedCount;
  if (count) *count = repaired;
  return paths;
}

// Two files must stay out for different reasons: b.eml has the right name but already holds the
// current bytes, and d.txt holds the old bytes under a name that does not qualify. That leaves a,
// c and e, hence 3.
TEST(RepairFolder, RepairsEveryQualifyingMessageAndCountsThem) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", kCurrent);
  folder.Write("c.eml", kOld);
  folder.Write("d.txt", kOld);
  folder.Write("e.eml", kOld);
  const std::int32_t count = RepairFolder(folder.path()).RepairedCount;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ReportText(count), "3個のファイルを修正しました.");
  for (const char* name : {"a.eml", "c.eml", "e.eml"}) EXPECT_EQ(folder.Read(name), kNew);
  EXPECT_EQ(folder.Read("b.eml"), kCurrent);
  EXPECT_EQ(folder.Read("d.txt"), kOld);
  // The full listing also shows that no file written on the way to a replacement stays in the
  // folder.
  EXPECT_EQ(folder.Entries(),
            (std::vector<std::string>{"a.eml", "b.eml", "c.eml", "d.txt", "e.eml"}));
}

// With default options a missing folder and an empty path count as nothing found and do not throw.
// The next test sets require_folder and expects an error for the same two paths.
TEST(RepairFolder, FindingNothingIsNoFailure) {
  TempFolder folder;
  folder.Write("a.txt", kOld);
  EXPECT_EQ(RepairFolder(folder.path()).RepairedCount, 0);
  EXPECT_EQ(RepairFolder(folder.PathOf("missing")).RepairedCount, 0);
  EXPECT_EQ(RepairFolder("").RepairedCount, 0);
  EXPECT_EQ(folder.Read("a.txt"), kOld);
}

// A path that names a file is an error whatever require_folder says; a missing or empty path is
// one only when the folder is required.
TEST(RepairFolder, APathThatIsNoFolderIsAnError) {
  TempFolder folder;
  folder.Write("a.txt", kOld);
  struct Case {
    std::string path;
    bool required;  // whether the run requires the folder to exist
  };
  const Case cases[] = {
      {folder.PathOf("a.txt"), false},
      {folder.PathOf("a.txt"), true},
      {folder.PathOf("missing"), true},
      {"", true},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.require_folder = c.required;
    try {
      RepairFolder(c.path, options);
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << c.path << " was taken for a folder";
    } catch (const IoError& error) {
      EXPECT_STREQ(error.what(), "不正なファイル名です") << c.path;
    }
  }
  EXPECT_EQ(folder.Read("a.txt"), kOld);
}

// Six of the ten names end in .eml in some mix of case, among them the bare ".eml". The others
// come close but miss it: a further suffix, no dot, one letter more, one letter less.
TEST(RepairFolder, ExaminesEmlNamesInAnyCaseInByteOrder) {
  TempFolder folder;
  for (const char* name : {"b.eml", "A.EML", ".hidden.eml", "c.Eml", "a.eml", ".eml", "x.eml.bak",
                           "eml", "y.emlx", "z.em"}) {
    folder.Write(name, kOld);
  }
  const std::string prefix = folder.path() + kSeparator;
  // Byte order puts '.' (0x2E) before 'A' (0x41) and 'A' before 'a' (0x61), so the dot names come
  // first and A.EML comes before a.eml. Between the two dot names, 'e' sorts before 'h'.
  std::vector<std::string> expected{prefix + ".eml",  prefix + ".hidden.eml", prefix + "A.EML",
                                    prefix + "a.eml", prefix + "b.eml",       prefix + "c.Eml"};
  // Where names are case-insensitive, as on Windows, a.eml was written into A.EML.
  if (std::filesystem::equivalent(folder.PathOf("a.eml"), folder.PathOf("A.EML"))) {
    // The entry keeps the name it was created with, A.EML, so the lower-case path is the one to
    // drop.
    std::erase(expected, prefix + "a.eml");
  }
  EXPECT_EQ(RepairedPaths(folder.path()), expected);
  EXPECT_EQ(folder.Read("x.eml.bak"), kOld);
}

// Covers a path without a separator, one that has it already, and the root, which is nothing but a
// separator and must not become two.
TEST(RepairFolder, TheFinalSeparatorIsAddedOnce) {
  const std::string& s = kSeparator;
  EXPECT_EQ(WithFinalSeparator(s + "mail"), s + "mail" + s);
  EXPECT_EQ(WithFinalSeparator(s + "mail" + s), s + "mail" + s);
  EXPECT_EQ(WithFinalSeparator(s), s);
  // Names whose last character ends in the byte 0x5C in Shift-JIS.
  for (const std::string name : {"表", "ソ"}) {
    TempFolder folder;
    const std::string sub = folder.PathOf(name);
    std::filesystem::create_directory(testing::FsPath(sub));
    testing::WriteBytes(sub + s + "m.eml", kOld);
    // In Shift-JIS these names are 0x95 0x5C and 0x83 0x5C, and 0x5C alone is the backslash. Code
    // that looked at the last byte without regard to characters would take the name as already
    // ended and add nothing.
    EXPECT_EQ(WithFinalSeparator(sub), sub + s);
    EXPECT_EQ(RepairedPaths(sub), std::vector<std::string>{sub + s + "m.eml"});
    EXPECT_EQ(RepairedPaths(sub + s).size(), 0u);  // already repaired
  }
}

// The three messages are examined in the order a, b, c. As b.eml fails, a.eml must already be
// replaced and c.eml must not have been touched, and the folder must hold the same three names as
// before.
TEST(RepairFolder, TheFirstErrorEndsTheRunAndEarlierRepairsStay) {
  struct Case {
    std::function<void(TempFolder&)> make_b;  // the entry that fails
    const char* message;
  };
  // The three entries fail in different ways: an empty message has no first line to look at, a
  // folder named like a message cannot be read as a file, and a read-only file holds old bytes, so
  // it qualifies, but may not be replaced.
  const Case cases[] = {
      {[](TempFolder& f) { f.Write("b.eml", ""); }, "リストのインデックスが範囲を超えています (0)"},
      {[](TempFolder& f) { std::filesystem::create_directory(f.PathOf("b.eml")); },
       "ファイルへのアクセスが拒否されました"},
      {[](TempFolder& f) { testing::MakeReadOnly(f.Write("b.eml", kOld)); },
       "ファイルへのアクセスが拒否されました"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    c.make_b(folder);
    folder.Write("c.eml", kOld);
    try {
      RepairFolder(folder.path());
      ADD_FAILURE() << "the run did not fail";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(folder.Read("a.eml"), kNew);
    EXPECT_EQ(folder.Read("c.eml"), kOld);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
  }
}

// The failing positions cover the first file, where nothing at all may be reported, one in the
// middle, and the last, where the nine before it must stay repaired.
TEST(RepairFolder, AFailedFlushEndsTheRunBeforeAnyLaterFileIsReplacedOrCounted) {
  // Ten messages to repair; the flush of one fails while later ones are already written and being
  // flushed. Sometimes the message after it fails too: the earlier failure is the one raised.
  struct Case {
    int failing;
    bool next_is_empty;
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{3, true}, Case{9, false}}) {
    TempFolder folder;
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
      std::string name = "m";  // built in steps: GCC 12 for i686 warns wrongly about "m" + ...
      name += std::to_string(i);
      name += ".eml";
      names.push_back(name);
      // The names m0.eml to m9.eml have one digit each, so their byte order is the order of i, and
      // paths can serve as the expected order of the run. With failing 3 and next_is_empty set,
      // m4.eml is the empty one.
      paths.push_back(folder.Write(name, c.next_is_empty && i == c.failing + 1 ? "" : kOld));
    }
    testing::FaultyHost host;
    // The host picks the flush to fail by the bare file name, not by the full path.
    host.fail_commit_name = names[static_cast<std::size_t>(c.failing)];
    EngineOptions options;
    options.host = &host;
    std::vector<std::string> reported;
    options.on_repaired = [&](const std::string& path) { reported.push_back(path); };
    try {
      RepairFolder(folder.path(), options);
      ADD_FAILURE() << "the run did not fail";
    } catch (const IoError& error) {
      // The kind tells the two failures apart: when m4.eml is empty as well, the error must still
      // be the disk-full one of m3.eml, not the one about the empty message.
      EXPECT_EQ(error.kind(), ErrorKind::kDiskFull);
    }
    const auto failing = paths.begin() + c.failing;
    // Files before the failing one are reported, and neither it nor later ones are, even if their
    // new bytes were already written. For failing 3 that is m0, m1 and m2; for failing 0 the list
    // is empty.
    EXPECT_EQ(reported, std::vector<std::string>(paths.begin(), failing)) << c.failing;
    for (auto path = paths.begin(); path != paths.end(); ++path) {
      const std::string bytes = ReadBytes(*path);
      if (path < failing) {
        EXPECT_EQ(bytes, kNew) << *path;
      } else if (bytes != "") {
        EXPECT_EQ(bytes, kOld) << *path;
      }
    }
    EXPECT_EQ(folder.Entries().size(), paths.size());  // no new file left behind
  }
}

// on_repaired is called in a dry run too and names what a real run would repair, so b.eml with its
// current bytes is not named.
TEST(RepairFolder, DryRunNamesTheFilesAndChangesNone) {
  TempFolder folder;
  folder.Write("a.eml", kOld);
  folder.Write("b.eml", kCurrent);
  EngineOptions options;
  options.dry_run = true;
  std::vector<std::string> paths;
  options.on_repaired = [&](const std::string& path) { paths.push_back(path); };
  RepairFolder(folder.path(), options);
  EXPECT_EQ(paths, std::vector<std::string>{folder.PathOf("a.eml")});
  EXPECT_EQ(folder.Read("a.eml"), kOld);
}

// Failures stand between repairs, two repairs follow each other, and the last file fails, so that
// a failure has to wait for the repairs before it and nothing comes after to push it out. A dry
// run must tell exactly the same list.
TEST(RepairFolder, KeepGoingTellsEachFileInItsTurn) {
  // A replacement is put in place (and told) a few files after it was written; a failure between
  // such files is told after those before it all the same, as examining them one by one would.
  for (const bool dry_run : {false, true}) {
    TempFolder folder;
    const std::pair<const char*, std::string> files[] = {
        {"a.eml", kOld}, {"b.eml", ""},       {"c.eml", kOld}, {"d.eml", kOld},
        {"e.eml", ""},   {"f.eml", kCurrent}, {"g.eml", kOld}, {"h.eml", ""},
    };
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    EngineOptions options;
    options.dry_run = dry_run;
    options.keep_going = true;
    std::vector<std::string> told;
    options.on_repaired = [&](const std::string& path) { told.push_back("repaired " + path); };
    options.on_failed = [&](const Error& error) {
      told.push_back("failed " + error.path() + ": " + error.what());
    };
    // The files a, c, d and g count. The three empty ones are told as failed, and f.eml, which is
    // current, is neither counted nor told.
    EXPECT_EQ(RepairFolder(folder.path(), options).RepairedCount, 4);
    const std::string empty = ": リストのインデックスが範囲を超えています (0)";
    EXPECT_EQ(told, (std::vector<std::string>{
                        "repaired " + folder.PathOf("a.eml"),
                        "failed " + folder.PathOf("b.eml") + empty,
                        "repaired " + folder.PathOf("c.eml"),
                        "repaired " + folder.PathOf("d.eml"),
                        "failed " + folder.PathOf("e.eml") + empty,
                        "repaired " + folder.PathOf("g.eml"),
                        "failed " + folder.PathOf("h.eml") + empty,
                    }))
        << (dry_run ? "dry run" : "run");
    // Only the bytes on disk differ between the two runs.
    EXPECT_EQ(folder.Read("g.eml"), dry_run ? kOld : kNew);
  }
}

TEST(RepairFolder, ASubfolderThatVanishesBeforeItsTurnIsAnErrorOfThatFolder) {
  // mail holds a.eml, b/ and c/; b/ is renamed away just before the run opens it.
  for (const bool keep_going : {false, true}) {
    SCOPED_TRACE(keep_going ? "keep going" : "first error ends the run");
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    for (const char* name : {"b", "c"}) {
      std::filesystem::create_directories(testing::FsPath(mail + kSeparator + name));
    }
    for (const char* name : {"a.eml", "b/b.eml", "c/c.eml"}) {
      std::string path = mail + kSeparator + name;
      std::replace(path.begin(), path.end(), '/', kPathSeparator);
      testing::WriteBytes(path, kOld);
    }
    testing::FaultyHost host;
    // The host passes a line that names the step and its path before the step is done. Other lines
    // are ignored, so b/ is still there when mail is listed and gone when its turn comes.
    host.before = [&](const std::string& line) {
      if (line != "subfolder " + mail + kSeparator + "b") return;
      std::filesystem::rename(testing::FsPath(mail + kSeparator + "b"),
                              testing::FsPath(folder.PathOf("moved")));
    };
    EngineOptions options;
    options.host = &host;
    options.recursive = true;
    options.keep_going = keep_going;
    std::vector<std::string> told;
    options.on_repaired = [&](const std::string& path) { told.push_back("repaired " + path); };
    options.on_failed = [&](const Error& error) {
      told.push_back("failed " + error.path() + ": " + error.what());
    };
    try {
      RepairFolder(mail, options);
      // A normal return is right only with keep_going; without it the error must reach the catch
      // below, which checks the opposite.
      EXPECT_TRUE(keep_going);
    } catch (const IoError& error) {
      EXPECT_FALSE(keep_going);
      told.push_back("ended " + error.path() + ": " + error.what());
    }
    // The error names the folder with its final separator, so the path ends in b plus the
    // separator, followed by the message.
    const std::string vanished = mail + kSeparator + "b" + kSeparator + ": 不正なファイル名です";
    // a.eml comes first in both runs, as the messages of a folder are examined before its
    // subfolders.
    std::vector<std::string> expected = {"repaired " + mail + kSeparator + "a.eml",
                                         (keep_going ? "failed " : "ended ") + vanished};
    if (keep_going) {
      expected.push_back("repaired " + mail + kSeparator + "c" + kSeparator + "c.eml");
    }
    EXPECT_EQ(told, expected);
  }
}

TEST(RepairFolder, ASubfolderThatIsNoLongerTheOneListedIsAnErrorOfThatFolder) {
  // mail holds a.eml, b/b.eml and c/c.eml; just before the walk opens b/, b/ is no longer the
  // folder that mail's listing showed. Each such folder is an error of its own; no folder is
  // walked under another's name, and none twice.
  const auto under = [](const std::string& mail, const char* name) {
    return testing::FsPath(mail + kSeparator + name);
  };
  struct Case {
    const char* what;
    // Called while the run is in progress, after mail was listed and before b/ is opened. The path
    // aside lies outside mail, so what is moved there is not met by the walk.
    std::function<void(const std::string& mail, const std::string& aside)> change;
    std::vector<const char*> failed;  // with keep_going, in their turn
    bool c_repaired;
  };
  const Case cases[] = {
      {"b/ replaced by a file",
       [&](const std::string& mail, const std::string& aside) {
         std::filesystem::rename(under(mail, "b"), testing::FsPath(aside));
         testing::WriteBytes(mail + kSeparator + "b", kOld);
       },
       {"b"},
       true},
      {"b/ and c/ swapped",
       [&](const std::string& mail, const std::string& aside) {
         // A swap takes three renames through aside, since b/ and c/ cannot trade names in one
         // step. Afterwards both names lead to real folders, but each to the other one, so both
         // must fail and c/c.eml stays unrepaired.
         std::filesystem::rename(under(mail, "b"), testing::FsPath(aside));
         std::filesystem::rename(under(mail, "c"), under(mail, "b"));
         std::filesystem::rename(testing::FsPath(aside), under(mail, "c"));
       },
       {"b", "c"},
       false},
#ifndef _WIN32
      {"b/ replaced by a link to c/",
       [&](const std::string& mail, const std::string& aside) {
         std::filesystem::rename(under(mail, "b"), aside);
         // The target is relative and is resolved from the folder that holds the link, so it leads
         // to mail/c. Following it would repair c.eml under the name of b/.
         std::filesystem::create_directory_symlink("c", under(mail, "b"));
       },
       {"b"},
       true},
      {"b/ replaced by a FIFO",
       [&](const std::string& mail, const std::string& aside) {
         std::filesystem::rename(under(mail, "b"), aside);
         // Opening a FIFO for reading normally waits for a writer, so a walk that opened it like a
         // folder without further care could hang here. ASSERT_EQ returns from the enclosing
         // function, which works because this lambda returns nothing.
         ASSERT_EQ(::mkfifo((mail + "/b").c_str(), 0644), 0);
       },
       {"b"},
       true},
#endif
  };
  for (const Case& c : cases) {
    for (const bool keep_going : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (keep_going ? ", keep going" : ""));
      TempFolder folder;
      const std::string mail = folder.PathOf("mail");
      for (const char* name : {"b", "c"}) std::filesystem::create_directories(under(mail, name));
      for (const char* name : {"a.eml", "b/b.eml", "c/c.eml"}) {
        std::string path = mail + kSeparator + name;
        std::replace(path.begin(), path.end(), '/', kPathSeparator);
        testing::WriteBytes(path, kOld);
      }
      testing::FaultyHost host;
      host.before = [&](const std::string& line) {
        if (line == "subfolder " + mail + kSeparator + "b") c.change(mail, folder.PathOf("aside"));
      };
      EngineOptions options;
      options.host = &host;
      options.recursive = true;
      options.keep_going = keep_going;
      std::vector<std::string> told;
      options.on_repaired = [&](const std::string& path) { told.push_back("repaired " + path); };
      options.on_failed = [&](const Error& error) {
        // The subject must be the folder and not a file, as callers could not otherwise tell from
        // the text alone what the path stands for.
        EXPECT_EQ(error.subject(), ErrorSubject::kFolder);
        told.push_back("failed " + error.path() + ": " + error.what());
      };
      try {
        RepairFolder(mail, options);
        EXPECT_TRUE(keep_going);
      } catch (const IoError& error) {
        EXPECT_FALSE(keep_going);
        told.push_back("ended " + error.path() + ": " + error.what());
      }
      std::vector<std::string> expected = {"repaired " + mail + kSeparator + "a.eml"};
      for (const char* name : c.failed) {
        expected.push_back((keep_going ? "failed " : "ended ") + mail + kSeparator + name +
                           kSeparator + ": 不正なファイル名です");
        // Without keep_going the first failure ends the run, so in the swapped case b/ alone is
        // told and c/ is not reached.
        if (!keep_going) break;
      }
      // c/c.eml is expected once, under its own name, and only where c/ is still the folder that
      // was listed.
      if (keep_going && c.c_repaired) {
        expected.push_back("repaired " + mail + kSeparator + "c" + kSeparator + "c.eml");
      }
      EXPECT_EQ(told, expected);
    }
  }
}

TEST(RepairFolder, AFolderIsWalkedOnceEvenWhereItMovesAheadOfTheWalk) {
  // mail holds b/b.eml and c/; once b/ is walked, it moves into c/ as c/b2/, before c/ is listed.
  TempFolder folder;
  const std::string mail = folder.PathOf("mail");
  const auto under = [&](const char* name) {
    std::string path = mail + kSeparator + name;
    std::replace(path.begin(), path.end(), '/', kPathSeparator);
    return path;
  };
  std::filesystem::create_directories(testing::FsPath(under("b")));
  std::filesystem::create_directories(testing::FsPath(under("c")));
  testing::WriteBytes(under("b/b.eml"), kOld);
  testing::FaultyHost host;
  bool moved = false;
  host.before = [&](const std::string& line) {
    if (line != "subfolder " + under("c")) return;
    // The overload with an error code is used because a refused move is an expected outcome here
    // and must not throw through the running walk.
    std::error_code error;
    std::filesystem::rename(testing::FsPath(under("b")), testing::FsPath(under("c/b2")), error);
    moved = !error;
  };
  EngineOptions options;
  options.host = &host;
  options.recursive = true;
  Progress last;
  options.on_progress = [&](const Progress& progress) { last = progress; };
  EXPECT_EQ(RepairFolder(mail, options).RepairedCount, 1);
  // (Windows keeps a folder the run replaced a file in from moving until the run is over.)
  if (!moved) GTEST_SKIP() << "this system keeps a folder in use from moving";
  // The count of repairs alone would not show a second walk, since b.eml is already repaired by
  // then and would not be counted again. The number of messages examined would rise to 2.
  EXPECT_EQ(last.examined, 1);
  EXPECT_EQ(ReadBytes(under("c/b2/b.eml")), kNew);
  const std::vector<std::string> log = host.Log();
  // The folder must not even be listed under its new name, which is stricter than finding no
  // message to examine in it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "list " + under("c/b2")), 0);
}

TEST(RepairFolder, AFolderMovedWhileTheWalkIsInItLeadsNowhereElse) {
  // mail holds a/b/, a/c/ and x/c/; a/b/ moves into x/ once its messages are examined, just
  // before the walk goes back up. ".." of it is x/ now: the walk must come back to a/ all the same
  // and take a/c/ next, never x/c/ under a/'s name. Where the system keeps a folder in use from
  // moving, the host shows ".." of a/b/ leading to x/ all the same, without the move.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown so by the host" : "moved");
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    // Takes its argument by value because the slashes are replaced in place before it is joined to
    // mail.
    const auto path_of = [&](std::string path) {
      std::replace(path.begin(), path.end(), '/', kPathSeparator);
      return mail + kSeparator + path;
    };
    for (const char* name : {"a/b", "a/c", "x/c"}) {
      std::filesystem::create_directories(testing::FsPath(path_of(name)));
    }
    for (const char* name : {"a/b/b.eml", "a/c/c.eml", "x/c/xc.eml"}) {
      testing::WriteBytes(path_of(name), kOld);
    }
    testing::FaultyHost host;
    bool moved = false;
    if (shown) {
      // Nothing moves on disk in this round; the host alone answers that the parent of a/b is x.
      host.parents[path_of("a/b")] = path_of("x");
    } else {
      host.before = [&](const std::string& line) {
        // The line "parent" comes before the step up from a/b, when b.eml has been examined. Once
        // the move is done the hook does nothing more.
        if (moved || line != "parent " + path_of("a/b")) return;
        std::error_code error;
        std::filesystem::rename(testing::FsPath(path_of("a/b")), testing::FsPath(path_of("x/b")),
                                error);
        moved = !error;
      };
    }
    EngineOptions options;
    options.host = &host;
    options.recursive = true;
    std::vector<std::string> repaired;
    options.on_repaired = [&](const std::string& path) { repaired.push_back(path); };
    RepairFolder(mail, options);
    if (!shown && !moved) continue;  // this system keeps a folder in use from moving
    // b.eml is told under a/b, the place where it was when examined, even if it lies in x/b by
    // now. Had the walk gone on from x/, xc.eml would be told under a/c or a/c/c.eml would be
    // missing.
    EXPECT_EQ(repaired, (std::vector<std::string>{path_of("a/b/b.eml"), path_of("a/c/c.eml"),
                                                  path_of("x/c/xc.eml")}));
    // The bytes are read from where the file ended up, which depends on whether the move took
    // place.
    for (const char* name : {moved ? "x/b/b.eml" : "a/b/b.eml", "a/c/c.eml", "x/c/xc.eml"}) {
      EXPECT_EQ(ReadBytes(path_of(name)), kNew) << name;
    }
  }
}

}  // namespace
}  // namespace emldatefix
