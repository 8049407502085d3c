// What only Windows gives: file attributes that forbid replacing, files and folders held open by a
// program, letter case in names, UTF-16 names, and the binding of a replacement to the very file
// that was read (hard links, links). The faults both hosts meet are in commit_faults_test.cpp.
#include <gtest/gtest.h>

#include "emldatefix/windows_api.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "emldatefix/errors.h"
#include "host/win32/host_win32.h"
#include "emldatefix/repair_folder.h"
#include "run/run.h"
#include "support/faulty_host.h"
#include "support/messages.h"
#include "support/temp_folder.h"
#include "emldatefix/texts.h"
#include "emldatefix/utf16.h"

namespace emldatefix {
namespace {

using testing::kCurrent;
using testing::kNew;
using testing::kOld;
using testing::Message;
using testing::TempFolder;

DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesW(WideFromUtf8(path).c_str());
}

std::vector<std::string> RepairedPaths(const std::string& folder, const EngineOptions& base = {}) {
  std::vector<std::string> paths;
  EngineOptions options = base;
  options.on_repaired = [&](const std::string& path) { paths.push_back(path); };
  RepairFolder(folder, options);
  return paths;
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
      EngineOptions options;
      options.dry_run = dry_run;
      try {
        RepairFolder(folder.path(), options);
        ADD_FAILURE() << "attributes " << attribute << " did not stop the run";
      } catch (const IoError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::kAccessDenied) << attribute;
        EXPECT_EQ(error.number(), 5) << attribute;
        EXPECT_STREQ(error.what(), "ファイルへのアクセスが拒否されました");
      }
      // The dry run created nothing.
      EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
    }
    EXPECT_EQ(folder.Read("a.eml"), kNew);
    EXPECT_EQ(folder.Read("b.eml"), kOld);
    EXPECT_EQ(folder.Read("c.eml"), kOld);
    EXPECT_EQ(AttributesOf(path) & attribute, attribute);
    EXPECT_EQ(testing::StampOf(path).id, before.id);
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
      EXPECT_EQ(error.kind(), ErrorKind::kOther);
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
  EXPECT_EQ(RepairFolder(folder.path()).RepairedCount, 1);
  ::CloseHandle(reader);
  EXPECT_EQ(folder.Read("m.eml"), kNew);
}

TEST(WindowsHost, NamesMatchInAnyCaseAndKeepTheirUnicodeCharacters) {
  TempFolder folder;
  const char* names[] = {"X.EML", "y.Eml", "日本語.eml", "メール①.EmL", "z.eml.txt"};
  for (const char* name : names) folder.Write(name, kOld);
  const std::string prefix = folder.path() + "\\";
  EXPECT_EQ(RepairedPaths(folder.path()),
            (std::vector<std::string>{prefix + "X.EML", prefix + "y.Eml", prefix + "メール①.EmL",
                                      prefix + "日本語.eml"}));
  for (const char* name : {"X.EML", "y.Eml", "日本語.eml", "メール①.EmL"}) {
    EXPECT_EQ(folder.Read(name), kNew) << name;
  }
  EXPECT_EQ(folder.Read("z.eml.txt"), kOld);
}

TEST(WindowsHost, TheRewriteKeepsTheArchiveAttributeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder.Write("m.eml", kOld);
  ASSERT_TRUE(::SetFileAttributesW(WideFromUtf8(path).c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(RepairFolder(folder.path() + "\\").RepairedCount, 1);
  EXPECT_EQ(folder.Read("m.eml"), kNew);
  EXPECT_EQ(AttributesOf(path) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY),
            0u);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
}

// The host's flushes and replacements, logged in order with the full paths they concern.
class WatchedCalls : public Win32Calls {
 public:
  struct Call {
    std::string what;   // "flush" or "replace"
    std::string path;   // the file flushed, or replaced
    std::string other;  // the replacement
  };

  std::vector<Call> Log() {
    const std::lock_guard lock(mutex_);
    return log_;
  }

  int FlushFile(void* file) override {
    std::wstring path(32768, L'\0');
    path.resize(::GetFinalPathNameByHandleW(file, path.data(), 32768, VOLUME_NAME_DOS));
    Note({"flush", PathOf(path), ""});
    return Win32Calls::FlushFile(file);
  }

  int ReplaceFile(const wchar_t* original, const wchar_t* replacement) override {
    Note({"replace", PathOf(original), PathOf(replacement)});
    return Win32Calls::ReplaceFile(original, replacement);
  }

 private:
  // Without the "\\?\" of a final path, as the tests name paths.
  static std::string PathOf(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    return Utf8FromWide(path);
  }
  void Note(Call call) {
    const std::lock_guard lock(mutex_);
    log_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<Call> log_;
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

TEST(WindowsHost, EachNewFileIsFlushedBeforeItReplacesItsOriginal) {
  TempFolder folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) folder.Write(name, kOld);
  folder.Write("x.eml", Message("Date: Thu, 01 Jan 2024 12:34:56 +0900"));
  WatchedCalls calls;
  const std::unique_ptr<Host> host = MakeWin32Host(calls);
  EngineOptions options;
  options.host = host.get();
  EXPECT_EQ(RepairFolder(folder.path(), options).RepairedCount, 3);
  // The replacements in the order of the names, each by a new file beside its original, flushed
  // before.
  const std::vector<WatchedCalls::Call> log = calls.Log();
  std::vector<std::string> replaced;
  for (auto call = log.begin(); call != log.end(); ++call) {
    if (call->what != "replace") continue;
    replaced.push_back(NameOf(call->path));
    EXPECT_EQ(FolderOf(call->other), FolderOf(call->path));
    EXPECT_TRUE(NameOf(call->other).starts_with(".emldatefix-")) << call->other;
    EXPECT_NE(std::find_if(log.begin(), call,
                           [&](const WatchedCalls::Call& c) {
                             return c.what == "flush" && c.path == call->other;
                           }),
              call)
        << call->other << " replaced " << call->path << " unflushed";
  }
  EXPECT_EQ(replaced, (std::vector<std::string>{"a.eml", "b.eml", "c.eml"}));
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.eml", "b.eml", "c.eml", "x.eml"}));
}

TEST(WindowsHost, TheFolderIsHeldForTheRunAndLetGoAfterIt) {
  // While the run works in the folder, nobody can move it away; once the run has ended, however
  // it ended, the folder is free again (no handle of it is left open).
  struct Case {
    const char* what;
    std::string b_bytes;
    bool fails;
  };
  const Case cases[] = {{"a run that succeeds", kOld, false},
                        {"a run that ends with an error", "", true}};
  for (const Case& c : cases) {
    TempFolder parent;
    const std::string mail = parent.PathOf("mail");
    const std::string moved = parent.PathOf("moved");
    ASSERT_TRUE(::CreateDirectoryW(WideFromUtf8(mail).c_str(), nullptr));
    testing::WriteBytes(mail + "\\a.eml", kOld);
    testing::WriteBytes(mail + "\\b.eml", c.b_bytes);
    testing::FaultyHost host;
    DWORD move_error = 0;
    host.before_commit = [&](const std::string&) {
      if (::MoveFileExW(WideFromUtf8(mail).c_str(), WideFromUtf8(moved).c_str(), 0)) {
        move_error = 0;
        ::MoveFileExW(WideFromUtf8(moved).c_str(), WideFromUtf8(mail).c_str(), 0);
      } else {
        move_error = ::GetLastError();
      }
    };
    EngineOptions options;
    options.host = &host;
    bool failed = false;
    try {
      RepairFolder(mail, options);
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.fails) << c.what;
    EXPECT_TRUE(move_error == ERROR_SHARING_VIOLATION || move_error == ERROR_ACCESS_DENIED)
        << c.what << ": moving the folder during the run gave " << move_error;
    EXPECT_EQ(testing::ReadBytes(mail + "\\a.eml"), kNew) << c.what;
    EXPECT_TRUE(::MoveFileExW(WideFromUtf8(mail).c_str(), WideFromUtf8(moved).c_str(), 0))
        << c.what << ": the folder is still held after the run (" << ::GetLastError() << ")";
  }
}

TEST(WindowsHost, EveryNameOfAHardLinkedMessageIsRepairedAsIfOneAtATime) {
  // a.eml and e.eml are one file. One at a time, a.eml is replaced first (e.eml keeps the old
  // file), then e.eml; the run reads e.eml while a.eml's replacement still waits, and a.eml is
  // replaced once e.eml is no longer open.
  TempFolder folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml"}) folder.Write(name, kOld);
  ASSERT_TRUE(::CreateHardLinkW(WideFromUtf8(folder.PathOf("e.eml")).c_str(),
                                WideFromUtf8(folder.PathOf("a.eml")).c_str(), nullptr));
  EXPECT_EQ(RepairFolder(folder.path()).RepairedCount, 5);
  for (const char* name : {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml"}) {
    EXPECT_EQ(folder.Read(name), kNew) << name;
  }
  EXPECT_NE(testing::StampOf(folder.PathOf("a.eml")).id,
            testing::StampOf(folder.PathOf("e.eml")).id);
  EXPECT_EQ(folder.Entries(),
            (std::vector<std::string>{"a.eml", "b.eml", "c.eml", "d.eml", "e.eml"}));
}

// Under Wine: runs a Unix program, Wine's way, and waits until `done` says it has had its effect
// (Wine cannot wait for a Unix process itself).
bool RunUnixProgram(std::string command_line, const std::function<bool()>& done) {
  std::wstring command = WideFromUtf8(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    ::Sleep(50);
  }
  return false;
}

// The Unix path of a Windows one, under Wine; empty elsewhere.
std::string UnixPath(const std::string& path) {
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) return {};
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = unix_file_name ? unix_file_name(WideFromUtf8(path).c_str()) : nullptr;
  if (unix_path == nullptr) return {};
  std::string result = unix_path;
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return result;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A symbolic link to a file, removed when it goes (before the file it leads to). Windows makes
// none without the privilege or developer mode; Wine's CreateSymbolicLinkW makes nothing. Under
// Wine a Unix link stands in: Wine shows it as the file it leads to, and opening it reaches that
// file, as opening a Windows link does. Wine removes the file a Unix link leads to rather than
// the link, so the link is removed by Unix means too.
class SymbolicLink {
 public:
  // `target` is relative to the link's folder, "\" between names.
  SymbolicLink(std::string link, std::string target) : link_(std::move(link)) {
    if (::CreateSymbolicLinkW(WideFromUtf8(link_).c_str(), WideFromUtf8(target).c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        Exists(link_)) {
      made_ = true;
      return;
    }
    unix_link_ = UnixPath(link_);
    if (unix_link_.empty()) return;
    std::replace(target.begin(), target.end(), '\\', '/');
    made_ = RunUnixProgram("Z:\\bin\\ln -s \"" + target + "\" \"" + unix_link_ + "\"",
                           [this] { return Exists(link_); });
  }
  SymbolicLink(const SymbolicLink&) = delete;
  SymbolicLink& operator=(const SymbolicLink&) = delete;
  ~SymbolicLink() {
    if (!made_) return;
    if (unix_link_.empty()) {
      ::DeleteFileW(WideFromUtf8(link_).c_str());
    } else {
      RunUnixProgram("Z:\\bin\\rm -f \"" + unix_link_ + "\"", [this] { return !Exists(link_); });
    }
  }

  bool made() const { return made_; }

 private:
  std::string link_;
  std::string unix_link_;  // when it is a Unix link
  bool made_ = false;
};

TEST(WindowsHost, ALinkIsFollowedOnceAndTheFileItLeadsToIsReplaced) {
  struct Case {
    const char* what;
    std::vector<std::string> messages;  // written with kOld
    std::string link;
    std::string target;
    std::vector<std::string> repaired;  // names, in the order reported
    std::vector<std::string> entries;   // of the folder and of its folder "store" after the run
  };
  const Case cases[] = {
      // As when examining the files one at a time: a.eml repairs z.eml, which then needs nothing.
      {"a link to a message of the same folder",
       {"b.eml", "c.eml", "d.eml", "z.eml"},
       "a.eml",
       "z.eml",
       {"a.eml", "b.eml", "c.eml", "d.eml"},
       {"a.eml", "b.eml", "c.eml", "d.eml", "store", "z.eml"}},
      // The new file is made beside the real one, in the other folder, and nothing is left there.
      {"a link into another folder",
       {"store\\real.eml"},
       "link.eml",
       "store\\real.eml",
       {"link.eml"},
       {"link.eml", "store", "store\\real.eml"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_TRUE(::CreateDirectoryW(WideFromUtf8(folder.PathOf("store")).c_str(), nullptr));
    for (const std::string& name : c.messages) folder.Write(name, kOld);
    const SymbolicLink link(folder.PathOf(c.link), c.target);
    if (!link.made()) GTEST_SKIP() << "this system makes no symbolic links for this user";
    const std::string target = folder.PathOf(c.target);
    const unsigned long long old_id = testing::StampOf(target).id;
    std::vector<std::string> expected;
    for (const std::string& name : c.repaired) expected.push_back(folder.PathOf(name));
    EXPECT_EQ(RepairedPaths(folder.path()), expected) << c.what;
    for (const std::string& name : c.messages) EXPECT_EQ(folder.Read(name), kNew) << name;
    // The link is still a link: it leads to the new file.
    const unsigned long long new_id = testing::StampOf(target).id;
    EXPECT_NE(new_id, old_id) << c.what;
    EXPECT_EQ(testing::StampOf(folder.PathOf(c.link)).id, new_id) << c.what;
    std::vector<std::string> entries = folder.Entries();
    for (const auto& entry :
         std::filesystem::directory_iterator(testing::FsPath(folder.PathOf("store")))) {
      entries.push_back("store\\" + testing::Utf8Path(entry.path().filename()));
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.entries) << c.what;
  }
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
