// A fresh folder per test, and byte-exact file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace emldatefix::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, without a final separator.
  std::string path() const { return path_.string(); }
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` as the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // Names of every entry in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// A message with the four headers, CR LF line ends, and the given Date line.
std::string Message(const std::string& date_line, const std::string& body = "Hello.\r\n");

}  // namespace emldatefix::testing
