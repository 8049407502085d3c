// emldatefix-cli --recursive over trees of folders: the files of a folder before its sub-folders,
// sub-folders in byte-wise order, hidden ones included; links to folders not followed; a folder
// that cannot be listed ends the run, even with --keep-going.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using namespace testing;

// What the program says of a message with no bytes; the rows that give a file "" as its content
// expect it.
const std::string kEmpty = "リストのインデックスが範囲を超えています (0)";
const std::string kDenied = "ファイルへのアクセスが拒否されました.";

// One entry of a tree: a message (its bytes), a link (its target), or a folder nobody may list.
struct Entry {
  // A kLocked entry does not create its folder, just the folder's parent. Another entry must lie
  // below it, as "b/x.eml" does for "b", or the chmod that locks it fails.
  enum Kind { kFile, kLink, kLocked };
  std::string path;
  Kind kind = kFile;
  // By default a file is a message that needs repair, so a row like {"a.eml"} is enough for one
  // that should be printed.
  std::string bytes_or_target = kOld;
};

// Builds each tree in a fresh folder, runs the program on it with -rv, and compares standard
// output, standard error, the exit status and then the bytes of every message with what the row
// expects.
TEST(Recursive, WalksTheTreeInByteOrderAndNeverFollowsALinkToAFolder) {
  struct Case {
    std::string what;
    std::vector<Entry> tree;
    std::vector<std::string> options;
    std::vector<std::string> repaired;  // in the order --verbose prints them
    // The number in the closing line of standard output. A run ended by an error and a dry run
    // print no such line.
    int report;                         // -1: none
    std::vector<std::pair<std::string, std::string>> errors = {};  // the path, its message
    std::string count = "";                                        // the last line, if any
  };
  // These trees are shared by a row without -k and one with it, so the two differ in nothing but
  // how the error is handled. The empty e.eml fails; f.eml beside it and z/z.eml show whether the
  // run went on.
  const std::vector<Entry> deep_error = {
      {"a/a.eml"}, {"b/c/d/e.eml", Entry::kFile, ""}, {"b/c/d/f.eml"}, {"z/z.eml"}};
  const std::vector<Entry> locked_top = {
      {"a.eml"}, {"b/x.eml"}, {"b", Entry::kLocked}, {"c/d.eml"}};
  const std::vector<Entry> locked_deep = {{"a/a.eml"},
                                          {"a/b/c/y.eml"},
                                          {"a/b/c/lock/x.eml"},
                                          {"a/b/c/lock", Entry::kLocked},
                                          {"z/z.eml"}};
  // In the byte-order row the files of the top folder come first: '.' (0x2e), 'B' (0x42), 'a'
  // (0x61), then 0xc3. Its folders follow the same rule, with 'Z' (0x5a) and '_' (0x5f) before
  // "a", and "a" before "a b", which it begins. In the row with a link to a message, l.eml is
  // reached first and x/b.eml is repaired through it, so x/b.eml needs nothing later and the count
  // is 1.
  const Case cases[] = {
      {"nested",
       {{"x/y/z/d.eml"}, {"x/y/c.eml"}, {"x/f.eml"}, {"x/b.eml"}, {"w/e.eml"}, {"a.eml"}},
       {},
       {"a.eml", "w/e.eml", "x/b.eml", "x/f.eml", "x/y/c.eml", "x/y/z/d.eml"},
       6},
      {"hidden, and byte order rather than letter order",
       {{"\xc3\xa9/e.eml"},
        {"a b/s.eml"},
        {"a/a.eml"},
        {"_/u.eml"},
        {"Z/z.eml"},
        {".mail/.m.eml"},
        {"\xc3\xa9.eml"},
        {"a.eml"},
        {"B.eml"},
        {".b.eml"}},
       {},
       {".b.eml", "B.eml", "a.eml", "\xc3\xa9.eml", ".mail/.m.eml", "Z/z.eml", "_/u.eml", "a/a.eml",
        "a b/s.eml", "\xc3\xa9/e.eml"},
       10},
      {"links to the folder, its parent, a sub-folder and a folder outside",
       {{"a.eml"},
        {"self", Entry::kLink, "."},
        {"up", Entry::kLink, ".."},
        {"x/b.eml"},
        {"x/back", Entry::kLink, "../x"},
        {"out", Entry::kLink, "../outside"}},
       {},
       {"a.eml", "x/b.eml"},
       2},
      {"a link to a message below: followed once, counted once",
       {{"l.eml", Entry::kLink, "x/b.eml"}, {"x/b.eml"}},
       {},
       {"l.eml"},
       1},
      {"an error in a deep folder ends the run",
       deep_error,
       {},
       {"a/a.eml"},
       -1,
       {{"b/c/d/e.eml", kEmpty}}},
      {"an error in a deep folder, passed",
       deep_error,
       {"-k"},
       {"a/a.eml", "b/c/d/f.eml", "z/z.eml"},
       3,
       {{"b/c/d/e.eml", kEmpty}},
       "emldatefix-cli: 1 file failed\n"},
      {"a folder that cannot be listed ends the run",
       locked_top,
       {},
       {"a.eml"},
       -1,
       {{"b/", kDenied}}},
      {"a folder that cannot be listed, passed",
       locked_top,
       {"-k"},
       {"a.eml", "c/d.eml"},
       2,
       {{"b/", kDenied}},
       "emldatefix-cli: 1 folder failed\n"},
      {"a deep folder that cannot be listed, passed",
       locked_deep,
       {"-k"},
       {"a/a.eml", "a/b/c/y.eml", "z/z.eml"},
       3,
       {{"a/b/c/lock/", kDenied}},
       "emldatefix-cli: 1 folder failed\n"},
      {"dry run",
       {{"x/b.eml"}, {"a.eml"}, {"x/.y/c.eml"}},
       {"-n"},
       {"a.eml", "x/b.eml", "x/.y/c.eml"},
       -1},
  };
  // Root lists any folder: the rows with a locked folder run as nobody then.
  const bool root = ::geteuid() == 0;
  // Words to put before the command so that it runs as nobody. An empty list under root means that
  // this cannot be done here, and the rows with a locked folder are skipped.
  const std::vector<std::string> as_nobody = root ? AsNobody() : std::vector<std::string>{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool locked = false;
    for (const Entry& entry : c.tree) locked = locked || entry.kind == Entry::kLocked;
    if (locked && root && as_nobody.empty()) {
      std::cout << "skipped (cannot run as nobody here): " << c.what << "\n";
      continue;
    }
    TempFolder root_folder;
    const std::string folder = root_folder.PathOf("mail");
    // Beside the mail folder, so that the link "out" with its target "../outside" leads here.
    const std::string outside = root_folder.PathOf("outside");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(outside);
    WriteBytes(outside + "/o.eml", kOld);
    for (const Entry& entry : c.tree) {
      const std::filesystem::path path = FsPath(folder + "/" + entry.path);
      std::filesystem::create_directories(path.parent_path());
      if (entry.kind == Entry::kFile) WriteBytes(path.string(), entry.bytes_or_target);
      // The target is stored as written and is relative to the link's own folder. It need not
      // exist yet: l.eml is made before x/b.eml.
      if (entry.kind == Entry::kLink) std::filesystem::create_symlink(entry.bytes_or_target, path);
    }
    if (locked && root) {
      // Nobody must be able to pass through the temporary folder to reach the tree in it.
      ASSERT_EQ(::chmod(root_folder.path().c_str(), 0755), 0);
      GiveToNobody(folder);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // A link is passed over, since what it names may lie outside the tree.
        if (!entry.is_symlink()) GiveToNobody(entry.path().string());
      }
    }
    // Locking comes last: without root's rights, nothing could be created or listed in a folder of
    // mode 0.
    for (const Entry& entry : c.tree) {
      if (entry.kind == Entry::kLocked) {
        ASSERT_EQ(::chmod((folder + "/" + entry.path).c_str(), 0), 0);
      }
    }

    std::vector<std::string> command = locked ? as_nobody : std::vector<std::string>{};
    command.push_back(EMLDATEFIX_CLI);
    // With -v the repaired paths are printed, and their order is what shows the order of the walk.
    command.push_back("-rv");
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(folder);
    const ProgramResult run = RunProgram(command);

    std::string out;
    for (const std::string& path : c.repaired) out += folder + "/" + path + "\n";
    if (c.report >= 0) out += std::to_string(c.report) + "個のファイルを修正しました.\n";
    EXPECT_EQ(run.out, out);
    std::string err;
    for (const auto& [path, message] : c.errors) {
      err += "emldatefix-cli: " + folder + "/" + path + ": " + message + "\n";
    }
    EXPECT_EQ(run.err, err + c.count);
    // An error passed with -k still makes the status 1.
    EXPECT_EQ(run.status, c.errors.empty() ? 0 : 1);

    // Every message that was not printed as repaired is as it was (a message reached through a
    // link reads new with it); nothing outside the folder changed.
    for (const Entry& entry : c.tree) {
      if (entry.kind == Entry::kLocked) {
        ::chmod((folder + "/" + entry.path).c_str(), 0700);
        continue;
      }
      if (entry.kind != Entry::kFile) continue;
      bool repaired = false;
      for (const std::string& path : c.repaired) repaired = repaired || path == entry.path;
      // The target is compared as text with the entry's path, which works for a link at the top of
      // the tree: l.eml has the target "x/b.eml", and that is the entry's path as well.
      for (const Entry& link : c.tree) {
        repaired = repaired ||
                   (link.kind == Entry::kLink && link.bytes_or_target == entry.path &&
                    std::find(c.repaired.begin(), c.repaired.end(), link.path) != c.repaired.end());
      }
      // Holds for a row whose options are exactly "-n"; in a row that combined it with others, the
      // printed messages would be expected to have changed.
      const bool dry = c.options == std::vector<std::string>{"-n"};
      EXPECT_EQ(ReadBytes(folder + "/" + entry.path),
                repaired && !dry ? kNew : entry.bytes_or_target)
          << entry.path;
    }
    // This message needs repair too, so its bytes would differ had the walk followed "out" or gone
    // up through "up".
    EXPECT_EQ(ReadBytes(outside + "/o.eml"), kOld);
  }
}

}  // namespace
}  // namespace emldatefix
