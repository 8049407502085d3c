/*
 * Gives each test a randomly named folder of its own and moves bytes between strings and files
 * unchanged. Paths travel as UTF-8 strings, and FsPath and Utf8Path convert them where
 * std::filesystem is called. The constructor creates the folder and the destructor deletes it, so
 * paths handed out by Write or PathOf are good only while the TempFolder lives. The free helpers
 * work on any path and throw on failure.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "emldatefix/windows_api.h"

#include "emldatefix/utf16.h"
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace emldatefix::testing {

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& base) {
  std::random_device random;
  std::uniform_int_distribution<unsigned> letter(0, 25);
  for (;;) {
    std::string name = "emldatefix-test-";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + letter(random));
    // False means the name is already taken, so another is tried; other errors throw and so end
    // the loop.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      break;
    }
  }
  // Replaces whatever mode the umask left: on POSIX the folder ends up 0700.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests make files read-only; give write back so that everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // With nofollow, a link's target, perhaps outside the folder, is left alone. A subfolder
    // regains its permissions here before the iterator steps into it.
    std::filesystem::permissions(
        entry.path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
  }
  // The iterator yields the folder's contents, not the folder itself, which must be writable too
  // for its entries to be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string file = PathOf(name);
  WriteBytes(file, bytes);
  return file;
}

std::string TempFolder::Read(const std::string& name) const { return ReadBytes(PathOf(name)); }

std::vector<std::string> TempFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(Utf8Path(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path FsPath(const std::string& utf8) {
  // char8_t marks the bytes as UTF-8: on Windows C3 A9 becomes the one character U+00E9, whatever
  // the code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

FileStamp StampOf(const std::string& path) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!known) throw std::runtime_error("cannot examine " + path);
  // A FILETIME counts steps of 100 ns, 10,000,000 to the second: 25,000,003 gives 2 seconds and a
  // fraction of 3. The POSIX fraction is in nanoseconds, so only stamps from the same platform
  // compare.
  const unsigned long long written =
      (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  return {(static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          static_cast<long long>(written / 10000000), static_cast<long long>(written % 10000000)};
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot examine " + path);
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
#endif
}

void MakeReadOnly(const std::string& path) {
  std::filesystem::permissions(FsPath(path),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets failbit on `bytes`, since nothing is inserted; str() still returns the
  // empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // write() may only fill the buffer, so the flush comes before the check. A failed open shows up
  // here as well.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// `date_line` comes without its line end, which is added here. An empty one leaves a blank line
// after Subject, which ends the headers there.
std::string Message(const std::string& date_line, const std::string& body) {
  return "From: a@example.jp\r\nSubject: test\r\n" + date_line +
         "\r\nMessage-Id: <1@example.jp>\r\n\r\n" + body;
}

}  // namespace emldatefix::testing
