// A fresh folder per test, and byte-exact file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace emldatefix::testing {

// Between the program's UTF-8 paths and the standard library's, whose narrow strings are in the
// ANSI code page on Windows.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

class TempFolder {
 public:
  TempFolder();
  // In `base` rather than in the system's temporary folder.
  explicit TempFolder(const std::filesystem::path& base);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, without a final separator.
  std::string path() const { return Utf8Path(path_); }
  std::string PathOf(const std::string& name) const { return Utf8Path(path_ / FsPath(name)); }
  // Writes `bytes` as the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // Names of every entry in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

// What tells whether a file was rewritten: its identity in the file system and when it was last
// written.
struct FileStamp {
  unsigned long long id = 0;
  long long modified_seconds = 0;
  long long modified_fraction = 0;
};
FileStamp StampOf(const std::string& path);

// Takes every write permission away (on Windows: sets the read-only attribute).
void MakeReadOnly(const std::string& path);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// A message with the four headers, CR LF line ends, and the given Date line.
std::string Message(const std::string& date_line, const std::string& body = "Hello.\r\n");

}  // namespace emldatefix::testing
