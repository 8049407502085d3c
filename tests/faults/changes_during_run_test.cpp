// Files that change while a run is under way: removed, replaced or added between the listing and
// their turn, the folder moved away, a message that grows while it is read. Each run ends or goes
// on as the rules say, and touches nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "emldatefix/errors.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/messages.h"
#include "support/test_calls.h"

namespace emldatefix {
namespace {

using namespace testing;

// The system's host, with a change made right after the folder is listed or right after the first
// read of a file.
struct ChangingHost {
  ChangingHost() : host(MakePosixHost(calls)) {
    calls.after = [this](const std::string& call, const std::string& name) {
      if (call == "closedir" && after_listing) std::exchange(after_listing, nullptr)();
      if ((call == "read" || call == "preadv2") && after_first_read) {
        std::exchange(after_first_read, nullptr)(name);
      }
    };
  }

  TestCalls calls;
  std::unique_ptr<Host> host;
  std::function<void()> after_listing;
  std::function<void(const std::string& name)> after_first_read;
};

// Every regular file under `folder` by its path relative to it; folders as "<dir>".
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    contents[name] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path().string());
  }
  return contents;
}

TEST(ChangesDuringARun, AnEntryChangedAfterTheListingIsTakenAsItIsAtItsTurn) {
  const std::string other_old = Message("Date: Fri, 31 Dec 2099 23:59:59 +0000", "other\r\n");
  const std::string other_new = Message("Date: Fri, 31 Dec 1999 23:59:59 +0000", "other\r\n");
  struct Case {
    std::string what;
    std::function<void(const std::string& mail)> change;
    std::string error;  // the message of the error the run ends with; "": none
    std::int32_t count;
    std::map<std::string, std::string> after;  // under the temporary folder
  };
  const Case cases[] = {
      {"b.eml removed",
       [](const std::string& mail) { std::filesystem::remove(mail + "/b.eml"); },
       "ファイルが見つかりません",
       0,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by a folder",
       [](const std::string& mail) {
         std::filesystem::remove(mail + "/b.eml");
         std::filesystem::create_directory(mail + "/b.eml");
       },
       "ファイルへのアクセスが拒否されました",
       0,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", "<dir>"}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by another message",
       [&](const std::string& mail) {
         WriteBytes(mail + "/other", other_old);
         std::filesystem::rename(mail + "/other", mail + "/b.eml");
       },
       "",
       3,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", other_new}, {"mail/c.eml", kNew}}},
      {"b.eml replaced by a message that does not qualify",
       [](const std::string& mail) {
         WriteBytes(mail + "/other", kCurrent);
         std::filesystem::rename(mail + "/other", mail + "/b.eml");
       },
       "",
       2,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", kCurrent}, {"mail/c.eml", kNew}}},
      {"d.eml added",
       [](const std::string& mail) { WriteBytes(mail + "/d.eml", kOld); },
       "",
       3,
       {{"mail", "<dir>"},
        {"mail/a.eml", kNew},
        {"mail/b.eml", kNew},
        {"mail/c.eml", kNew},
        {"mail/d.eml", kOld}}},
      // The run goes on in the folder, wherever it is now.
      {"the folder moved away",
       [](const std::string& mail) { std::filesystem::rename(mail, mail + "-moved"); },
       "",
       3,
       {{"mail-moved", "<dir>"},
        {"mail-moved/a.eml", kNew},
        {"mail-moved/b.eml", kNew},
        {"mail-moved/c.eml", kNew}}},
      {"the folder removed",
       [](const std::string& mail) { std::filesystem::remove_all(mail); },
       "不正なファイル名です",
       0,
       {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(mail);
    for (const char* name : {"a.eml", "b.eml", "c.eml"}) WriteBytes(mail + "/" + name, kOld);
    ChangingHost host;
    host.after_listing = [&] { c.change(mail); };
    EngineOptions options;
    options.host = host.host.get();
    try {
      EXPECT_EQ(RepairFolder(mail, options).RepairedCount, c.count) << c.what;
      EXPECT_EQ(c.error, "") << c.what;
    } catch (const IoError& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
    EXPECT_EQ(Contents(folder.path()), c.after) << c.what;
  }
}

TEST(ChangesDuringARun, AMessageThatGrowsWhileItIsReadIsTakenWithWhatWasRead) {
  const std::string growth = "grown\r\n" + Lines(200 * 1024);
  const std::string big_old = Message(kOldDate, Lines(100 * 1024));
  const std::string big_new = Message(kNewDate, Lines(100 * 1024));
  struct Case {
    std::string bytes;
    std::string after;  // after the growth
  };
  const Case cases[] = {
      {kOld, kNew + growth},
      {big_old, big_new + growth},  // the growth comes after the first block
      {kCurrent, kCurrent + growth},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.Write("m.eml", c.bytes);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ChangingHost host;
    host.after_first_read = [&](const std::string&) {
      std::ofstream(path, std::ios::binary | std::ios::app) << growth;
    };
    EngineOptions options;
    options.host = host.host.get();
    EXPECT_EQ(RepairFolder(folder.path(), options).RepairedCount,
              c.after == c.bytes + growth ? 0 : 1);
    EXPECT_EQ(folder.Read("m.eml"), c.after);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Only a rewritten message is a new file.
    EXPECT_EQ(before.st_ino == after.st_ino, c.after == c.bytes + growth);
  }
}

}  // namespace
}  // namespace emldatefix
