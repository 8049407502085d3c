// Where a run keeps the originals it replaces, on whichever host it runs: each original on disk
// before its message changes (a hard link, or a flushed copy that keeps its times), what stands as
// a backup and what does not, never a backup in the message's own folder, and a backup removed
// again only when this run made it and its original is still in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "run/backup.h"
#include "emldatefix/errors.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using namespace testing;

const std::string kSeparator(1, kPathSeparator);

// Every file below `folder`, by its path below it (with '/'), with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(FsPath(folder))) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(folder))) {
    if (entry.is_directory()) continue;
    files[entry.path().lexically_relative(FsPath(folder)).generic_string()] =
        ReadBytes(Utf8Path(entry.path()));
  }
  return files;
}

// A tree to repair, "mail" (a.eml and x/b.eml) beside the backup folder "backup", which does not
// exist yet; the messages were last written long ago.
struct Tree {
  TempFolder root;
  std::string mail = root.PathOf("mail");
  std::string backup = root.PathOf("backup");

  Tree() {
    std::filesystem::create_directories(FsPath(mail + kSeparator + "x"));
    for (const char* name : {"a.eml", "x/b.eml"}) {
      const std::string path = Path(name);
      WriteBytes(path, kOld);
      std::filesystem::last_write_time(
          FsPath(path), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24000));
    }
  }

  // A path below mail, given with '/'.
  std::string Path(std::string below, const std::string& in = "") const {
    for (char& c : below) c = c == '/' ? kPathSeparator : c;
    return (in.empty() ? mail : in) + kSeparator + below;
  }

  std::string Run(FaultyHost& host, bool keep_going = false) const {
    EngineOptions options;
    options.host = &host;
    options.recursive = true;
    options.keep_going = keep_going;
    options.backup_folder = backup;
    std::string error;
    options.on_failed = [&](const Error& e) { error = e.what(); };
    try {
      RepairFolder(mail, options);
    } catch (const Error& e) {
      error = e.what();
    }
    return error;
  }
};

TEST(Backup, EachOriginalIsOnDiskBeforeItsMessageChanges) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "copies");
    Tree tree;
    FaultyHost host;
    host.no_links = !links;
    EXPECT_EQ(tree.Run(host), "");
    EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kNew);
    EXPECT_EQ(ReadBytes(tree.Path("x/b.eml")), kNew);
    EXPECT_EQ(FilesBelow(tree.backup),
              (std::map<std::string, std::string>{{"a.eml", kOld}, {"x/b.eml", kOld}}));
    // A link is the original itself; a copy keeps its times, as `cp -p` does.
    const FileStamp kept = StampOf(tree.Path("a.eml", tree.backup));
    const FileStamp now = StampOf(tree.Path("a.eml"));
    EXPECT_NE(kept.id, now.id);
    EXPECT_LT(kept.modified_seconds, now.modified_seconds - 3600);
    EXPECT_EQ(FilesBelow(tree.mail).size(), 2u);  // no copy left beside the messages

    const std::vector<std::string> log = host.Log();
    const auto at = [&](const std::string& prefix, std::size_t from = 0) {
      return host.Find(prefix, from);
    };
    const auto line_at = [&](const std::string& line, std::size_t from) {
      return static_cast<std::size_t>(
          std::find(log.begin() + static_cast<long>(from), log.end(), line) - log.begin());
    };
    const std::string root = tree.root.path();
    const std::string backup_x = tree.backup + kSeparator + "x";
    // The backup folder and the folder made in it are each on disk, in the folder above them,
    // before anything is kept in them.
    const std::size_t made = at("make " + tree.backup);
    ASSERT_LT(made, log.size());
    EXPECT_LT(line_at("flush " + root, made), at("link " + tree.backup));
    const std::size_t made_x = at("make " + backup_x);
    ASSERT_LT(made_x, log.size());
    EXPECT_LT(line_at("flush " + tree.backup, made_x), at("link " + backup_x));
    for (const std::string& name : {std::string("a.eml"), std::string("x/b.eml")}) {
      SCOPED_TRACE(name);
      const std::string kept_as = tree.Path(name, tree.backup);
      const std::string folder = kept_as.substr(0, kept_as.rfind(kPathSeparator));
      const std::size_t linked = at("link " + kept_as);
      ASSERT_LT(linked, log.size());
      std::size_t named = linked;
      if (!links) {
        // A copy is flushed before it takes its name, ...
        const std::size_t flushed = at("copy-flush " + folder, linked);
        named = at("copy-name " + kept_as, linked);
        EXPECT_LT(flushed, named);
        ASSERT_LT(named, log.size());
      }
      // ... and the name is on disk before the message is replaced.
      EXPECT_LT(line_at("flush " + folder, named), at("replace " + tree.Path(name)));
    }
  }
}

TEST(Backup, AFileAtTheBackupsNameStandsOnlyWhenItIsTheOriginalOrItsBytes) {
  std::string same_size = kOld;
  same_size[same_size.size() - 2] = '!';
  struct Case {
    const char* what;
    std::string before;  // "link": the original itself; "folder": a folder; else these bytes
    bool stands;
  };
  const Case cases[] = {
      {"the original itself, as a run cut short leaves it", "link", true},
      {"a copy of the original", kOld, true},
      {"as long as the original, other bytes", same_size, false},
      {"other bytes", "an earlier backup\r\n", false},
      {"a folder", "folder", false},
  };
  for (const Case& c : cases) {
    for (const bool links : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (links ? ", hard links" : ", copies"));
      Tree tree;
      std::filesystem::create_directories(FsPath(tree.backup));
      const std::string at = tree.Path("a.eml", tree.backup);
      if (c.before == "link") {
        std::filesystem::create_hard_link(FsPath(tree.Path("a.eml")), FsPath(at));
      } else if (c.before == "folder") {
        std::filesystem::create_directory(FsPath(at));
      } else {
        WriteBytes(at, c.before);
      }
      FaultyHost host;
      host.no_links = !links;
      const std::string error = tree.Run(host, true);
      EXPECT_EQ(error, c.stands ? "" : FileExistsError().what());
      EXPECT_EQ(ReadBytes(tree.Path("a.eml")), c.stands ? kNew : kOld);
      EXPECT_EQ(ReadBytes(tree.Path("x/b.eml")), kNew);
      if (c.before != "folder") {
        EXPECT_EQ(ReadBytes(at), c.before == "link" ? kOld : c.before);
      }
      // Nothing stray beside it.
      EXPECT_EQ(FilesBelow(tree.backup).size(), c.before == "folder" ? 1u : 2u);
    }
  }
}

TEST(Backup, NeverInTheMessagesOwnFolderWhereThatNameIsTheOriginal) {
  Tree tree;
  FaultyHost host;
  std::unique_ptr<Folder> mail = host.OpenFolder(tree.mail);
  std::unique_ptr<MessageFile> message = mail->Open({"a.eml", FolderEntry::Type::kFile});
  BackupFolder backups(host, tree.mail);
  try {
    backups.Keep({message->Holder(), message->Name(), message->Id()}, "a.eml", [] {});
    ADD_FAILURE() << "the original was taken as its own backup";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), FileExistsError().what());
  }
  EXPECT_EQ(host.Find("link "), host.Log().size());
  message.reset();
  EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kOld);
}

TEST(Backup, ARunRemovesOnlyABackupItMadeAndOnlyWhileTheOriginalStays) {
  struct Case {
    const char* what;
    bool found;     // the original is at the backup's name before the run
    bool fail;      // replacing a.eml fails
    bool overtake;  // another run repairs the folder just before a.eml is replaced
    bool kept;      // a.eml's backup is there after the run
  };
  const Case cases[] = {
      {"made, then the replacement failed: the original stayed", false, true, false, false},
      {"found, then the replacement failed", true, true, false, true},
      {"made, then another run replaced the message first", false, false, true, true},
  };
  for (const Case& c : cases) {
    for (const bool links : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (links ? ", hard links" : ", copies"));
      Tree tree;
      if (c.found) {
        std::filesystem::create_directories(FsPath(tree.backup));
        std::filesystem::create_hard_link(FsPath(tree.Path("a.eml")),
                                          FsPath(tree.Path("a.eml", tree.backup)));
      }
      FaultyHost host;
      host.no_links = !links;
      if (c.fail) host.failures.push_back({"replace " + tree.Path("a.eml"), SystemError(5)});
      std::string other_error = "not run";
      if (c.overtake) {
        host.before = [&](const std::string& line) {
          if (line != "replace " + tree.Path("a.eml") || other_error != "not run") return;
          // Another run, with the same backup folder, at the same time.
          FaultyHost other;
          other.no_links = !links;
          other_error = tree.Run(other, true);
        };
      }
      const std::string error = tree.Run(host, true);
      if (c.overtake) {
        // One of the two replaced a.eml; the other one found it changed, or (on Windows) held.
        EXPECT_NE(other_error, "not run");
        EXPECT_TRUE(error.empty() != other_error.empty()) << error << " / " << other_error;
        EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kNew);
      } else {
        EXPECT_EQ(error, c.fail ? SystemError(5).what() : "");
        EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kOld);
      }
      EXPECT_EQ(FilesBelow(tree.backup).count("a.eml"), c.kept ? 1u : 0u);
      if (c.kept) {
        EXPECT_EQ(ReadBytes(tree.Path("a.eml", tree.backup)), kOld);
      }
      EXPECT_EQ(ReadBytes(tree.Path("x/b.eml", tree.backup)), kOld);
    }
  }
}

TEST(Backup, AStopDuringACopyEndsTheRunAndLeavesNoCopy) {
  Tree tree;
  WriteBytes(tree.Path("a.eml"), Message(kOldDate, Lines(4 << 20)));
  FaultyHost host;
  host.no_links = true;
  bool stop = false;
  host.before = [&](const std::string& line) { stop = stop || line.starts_with("copy "); };
  EngineOptions options;
  options.host = &host;
  options.backup_folder = tree.backup;
  options.stop_requested = [&] { return stop; };
  EXPECT_TRUE(RepairFolder(tree.mail, options).stopped);
  EXPECT_TRUE(stop);
  EXPECT_EQ(ReadBytes(tree.Path("a.eml")), Message(kOldDate, Lines(4 << 20)));
  EXPECT_EQ(FilesBelow(tree.backup).size(), 0u);
  EXPECT_EQ(FilesBelow(tree.mail).size(), 2u);
}

TEST(Backup, OverlapIsDecidedOnTheFoldersThemselves) {
  // The folder to repair and the backup folder, each as the other one's overlap; found by the
  // identities of the folders, whatever the paths say.
  Tree tree;
  FaultyHost host;
  EXPECT_EQ(FoldersOverlap(host, tree.mail, tree.backup, true), Overlap::kNone);
  EXPECT_EQ(FoldersOverlap(host, tree.mail, tree.mail + kSeparator + ".", true), Overlap::kSame);
  EXPECT_EQ(FoldersOverlap(host, tree.mail, tree.Path("x/new"), true),
            Overlap::kBackupInsideFolder);
  EXPECT_EQ(
      FoldersOverlap(host, tree.mail, tree.Path("x") + kSeparator + ".." + kSeparator + "y", false),
      Overlap::kBackupInsideFolder);
  EXPECT_EQ(FoldersOverlap(host, tree.Path("x"), tree.mail, false), Overlap::kFolderInsideBackup);
  EXPECT_EQ(FoldersOverlap(host, tree.mail, tree.root.path(), true), Overlap::kFolderInsideBackup);
  EngineOptions options;
  options.backup_folder = tree.Path("x/new");
  try {
    RepairFolder(tree.mail, options);
    ADD_FAILURE() << "a backup folder inside the folder was taken";
  } catch (const OverlapError& error) {
    EXPECT_EQ(error.overlap(), Overlap::kBackupInsideFolder);
  }
  EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kOld);
  EXPECT_FALSE(std::filesystem::exists(FsPath(tree.Path("x/new"))));
}

TEST(Backup, AFolderShownUnderAnotherNameIsTheFolderItIs) {
  // The overlaps a mount makes, which no path shows: the backup folder is the folder to repair
  // mounted again, a folder of the backup folder is mounted inside the folder to repair, or the
  // folder to repair is mounted where backups of its sub-folder x would land.
  Tree tree;
  std::filesystem::create_directories(FsPath(tree.Path("x/d")));
  std::filesystem::create_directories(FsPath(tree.root.PathOf("store")));
  const std::string store = tree.root.PathOf("store");
  struct Case {
    const char* what;
    std::map<std::string, std::string> mounts;
    std::string backup;
    Overlap overlap;
  };
  const Case cases[] = {
      {"the backup folder is the folder mounted again",
       {{tree.backup, tree.mail}},
       tree.backup,
       Overlap::kSame},
      {"the backup folder is mounted inside the folder",
       {{tree.Path("x/d"), store}},
       store,
       Overlap::kBackupInsideFolder},
      {"the folder is mounted where backups of x would land",
       {{store + kSeparator + "x", tree.mail}},
       store,
       Overlap::kFolderInsideBackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost host;
    host.mounts = c.mounts;
    EngineOptions options;
    options.host = &host;
    options.recursive = true;
    options.backup_folder = c.backup;
    try {
      RepairFolder(tree.mail, options);
      ADD_FAILURE() << "the backup folder was taken";
    } catch (const OverlapError& error) {
      EXPECT_EQ(error.overlap(), c.overlap);
    }
    EXPECT_EQ(ReadBytes(tree.Path("a.eml")), kOld);
    EXPECT_EQ(FilesBelow(store), (std::map<std::string, std::string>{}));
  }
}

}  // namespace
}  // namespace emldatefix
