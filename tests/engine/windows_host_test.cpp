// What only Windows gives: file attributes that forbid replacing, files held open by another
// program, letter case in names, and UTF-16 names.
#include <gtest/gtest.h>
#include <windows.h>

#include "errors.h"
#include "host_win32.h"
#include "repair_file.h"
#include "repair_folder.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::Message;
using testing::TempFolder;

const std::string kOld = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
const std::string kNew = Message("Date: Thu, 01 Jan 1998 12:34:56 +0900");

DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesW(WideFromUtf8(path).c_str());
}

TEST(WindowsHost, ReadOnlyHiddenAndSystemFilesAreRefusedAndUntouched) {
  const DWORD attributes[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
  for (const DWORD attribute : attributes) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    const std::string path = folder.Write("b.eml", kOld);
    folder.Write("c.eml", kOld);
    ASSERT_TRUE(::SetFileAttributesW(WideFromUtf8(path).c_str(), attribute));
    const testing::FileStamp before = testing::StampOf(path);
    for (const bool dry_run : {true, false}) {
      RunOptions options;
      options.dry_run = dry_run;
      try {
        RepairFolder(folder.path(), options);
        ADD_FAILURE() << "attributes " << attribute << " did not stop the run";
      } catch (const IoError& error) {
        EXPECT_EQ(error.number(), 5) << attribute;
        EXPECT_STREQ(error.what(), "ファイルへのアクセスが拒否されました");
      }
    }
    EXPECT_EQ(folder.Read("a.eml"), kNew);
    EXPECT_EQ(folder.Read("b.eml"), kOld);
    EXPECT_EQ(folder.Read("c.eml"), kOld);
    EXPECT_EQ(AttributesOf(path) & attribute, attribute);
    EXPECT_EQ(testing::StampOf(path).id, before.id);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
    ::SetFileAttributesW(WideFromUtf8(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsHost, AFileHeldOpenWithoutSharingEndsTheRunWith32) {
  // Another program has the file open and lets nobody else in, for reading or for writing.
  const DWORD accesses[] = {GENERIC_READ, GENERIC_READ | GENERIC_WRITE};
  for (const DWORD access : accesses) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    const std::string path = folder.Write("b.eml", kOld);
    const HANDLE held = ::CreateFileW(WideFromUtf8(path).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
      RepairFolder(folder.path());
      ADD_FAILURE() << "a file held open was repaired";
    } catch (const IoError& error) {
      EXPECT_EQ(error.number(), 32);
      EXPECT_EQ(ErrorBoxText(error.what()), "I/O エラー (32)");
    }
    ::CloseHandle(held);
    EXPECT_EQ(folder.Read("a.eml"), kNew);
    EXPECT_EQ(folder.Read("b.eml"), kOld);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml"}));
  }
}

TEST(WindowsHost, AFileOpenForReadingElsewhereIsStillRepaired) {
  // The run opens messages with share mode read, so another reader (one that also lets the file
  // be replaced) does not stop it.
  TempFolder folder;
  const std::string path = folder.Write("m.eml", kOld);
  const HANDLE reader =
      ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RepairFolder(folder.path()), 1);
  ::CloseHandle(reader);
  EXPECT_EQ(folder.Read("m.eml"), kNew);
}

TEST(WindowsHost, NamesMatchInAnyCaseAndKeepTheirUnicodeCharacters) {
  TempFolder folder;
  const char* names[] = {"X.EML", "y.Eml", "日本語.eml", "メール①.EmL", "z.eml.txt"};
  for (const char* name : names) folder.Write(name, kOld);
  std::vector<std::string> repaired;
  RunOptions options;
  options.on_repaired = [&](const std::string& path) { repaired.push_back(path); };
  EXPECT_EQ(RepairFolder(folder.path(), options), 4);
  const std::string prefix = folder.path() + "\\";
  EXPECT_EQ(repaired, (std::vector<std::string>{prefix + "X.EML", prefix + "y.Eml",
                                                prefix + "メール①.EmL", prefix + "日本語.eml"}));
  for (const char* name : {"X.EML", "y.Eml", "日本語.eml", "メール①.EmL"}) {
    EXPECT_EQ(folder.Read(name), kNew) << name;
  }
  EXPECT_EQ(folder.Read("z.eml.txt"), kOld);
}

TEST(WindowsHost, TheRewriteKeepsTheArchiveAttributeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder.Write("m.eml", kOld);
  ASSERT_TRUE(::SetFileAttributesW(WideFromUtf8(path).c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(RepairFolder(folder.path() + "\\"), 1);
  EXPECT_EQ(folder.Read("m.eml"), kNew);
  EXPECT_EQ(AttributesOf(path) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY),
            0u);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
}

TEST(WindowsHost, UnicodeConversionRoundTrips) {
  for (const std::string text : {"", "abc", "フォルダーの選択", "C:\\メール\\表", "𠮷野家"}) {
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(text)), text);
  }
  EXPECT_EQ(WideFromUtf8("表"), std::wstring(L"\u8868"));
  EXPECT_EQ(WideFromUtf8("\xff"), std::wstring(L"\ufffd"));
}

}  // namespace
}  // namespace emldatefix
