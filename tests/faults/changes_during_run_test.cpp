// Files that change while a run is under way: removed, replaced or added between the listing and
// their turn, the folder moved away, a message that grows while it is read. Each run ends or goes
// on as the rules say, and touches nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "messages.h"
#include "repair/errors.h"
#include "repair/repair_folder.h"
#include "support/pass_through_host.h"

namespace emldatefix {
namespace {

using namespace testing;

// The system's host, with a change made right after the folder is listed or right after the first
// read of each file.
class ChangingHost : public PassThroughHost {
 public:
  std::function<void()> after_listing;
  std::function<void(const std::string& path)> after_first_read;

  std::vector<std::string> ListFolder(const std::string& folder) override {
    std::vector<std::string> names = SystemHost().ListFolder(folder);
    if (after_listing) after_listing();
    return names;
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    class Hooked : public InputFile {
     public:
      Hooked(std::unique_ptr<InputFile> real, std::function<void()> hook)
          : real_(std::move(real)), hook_(std::move(hook)) {}
      std::size_t Read(char* data, std::size_t size) override {
        const std::size_t got = real_->Read(data, size);
        if (hook_) std::exchange(hook_, nullptr)();
        return got;
      }
      void Rewind() override { real_->Rewind(); }

     private:
      std::unique_ptr<InputFile> real_;
      std::function<void()> hook_;
    };
    std::function<void()> hook;
    if (after_first_read) hook = [this, path] { after_first_read(path); };
    return std::make_unique<Hooked>(SystemHost().OpenRead(path), std::move(hook));
  }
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
    int error;  // the I/O error number the run ends with; 0: none
    std::int32_t count;
    std::map<std::string, std::string> after;  // under the temporary folder
  };
  const Case cases[] = {
      {"b.eml removed",
       [](const std::string& mail) { std::filesystem::remove(mail + "/b.eml"); },
       2,
       0,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by a folder",
       [](const std::string& mail) {
         std::filesystem::remove(mail + "/b.eml");
         std::filesystem::create_directory(mail + "/b.eml");
       },
       5,
       0,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", "<dir>"}, {"mail/c.eml", kOld}}},
      {"b.eml replaced by another message",
       [&](const std::string& mail) {
         WriteBytes(mail + "/other", other_old);
         std::filesystem::rename(mail + "/other", mail + "/b.eml");
       },
       0,
       3,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", other_new}, {"mail/c.eml", kNew}}},
      {"b.eml replaced by a message that does not qualify",
       [](const std::string& mail) {
         WriteBytes(mail + "/other", kCurrent);
         std::filesystem::rename(mail + "/other", mail + "/b.eml");
       },
       0,
       2,
       {{"mail", "<dir>"}, {"mail/a.eml", kNew}, {"mail/b.eml", kCurrent}, {"mail/c.eml", kNew}}},
      {"d.eml added",
       [](const std::string& mail) { WriteBytes(mail + "/d.eml", kOld); },
       0,
       3,
       {{"mail", "<dir>"},
        {"mail/a.eml", kNew},
        {"mail/b.eml", kNew},
        {"mail/c.eml", kNew},
        {"mail/d.eml", kOld}}},
      {"the folder moved away",
       [](const std::string& mail) { std::filesystem::rename(mail, mail + "-moved"); },
       3,
       0,
       {{"mail-moved", "<dir>"},
        {"mail-moved/a.eml", kOld},
        {"mail-moved/b.eml", kOld},
        {"mail-moved/c.eml", kOld}}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string mail = folder.PathOf("mail");
    std::filesystem::create_directory(mail);
    for (const char* name : {"a.eml", "b.eml", "c.eml"}) WriteBytes(mail + "/" + name, kOld);
    ChangingHost host;
    host.after_listing = [&] { c.change(mail); };
    RunOptions options;
    options.host = &host;
    try {
      EXPECT_EQ(RepairFolder(mail, options), c.count) << c.what;
      EXPECT_EQ(c.error, 0) << c.what;
    } catch (const IoError& error) {
      EXPECT_EQ(error.number(), c.error) << c.what;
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
    host.after_first_read = [&](const std::string& read) {
      std::ofstream(read, std::ios::binary | std::ios::app) << growth;
    };
    RunOptions options;
    options.host = &host;
    EXPECT_EQ(RepairFolder(folder.path(), options), c.after == c.bytes + growth ? 0 : 1);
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
