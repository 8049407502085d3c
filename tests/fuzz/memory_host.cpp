#include "memory_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "repair/errors.h"

namespace emldatefix::fuzz {

namespace {

class MemoryOutputFile : public OutputFile {
 public:
  MemoryOutputFile(MemoryHost& host, std::string path) : host_(host), path_(std::move(path)) {}

  void Write(const char* data, std::size_t size) override { bytes_.append(data, size); }
  void Commit() override {
    host_.files[path_] = std::move(bytes_);
    ++host_.commits;
  }

 private:
  MemoryHost& host_;
  std::string path_;
  std::string bytes_;
};

}  // namespace

std::size_t MemoryInputFile::NextChunk() {
  if (state_ == 0) return bytes_.size();
  state_ = state_ * 6364136223846793005u + 1442695040888963407u;
  const std::size_t r = static_cast<std::size_t>(state_ >> 33);
  return r % 8 == 0 ? 1 + r % 70000 : 1 + r % 13;
}

std::size_t MemoryInputFile::Read(char* data, std::size_t size) {
  const std::size_t n = std::min({size, bytes_.size() - at_, NextChunk()});
  std::memcpy(data, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::vector<std::string> MemoryHost::ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files) {
    if (path.starts_with(folder) && path.find('/', folder.size()) == std::string::npos) {
      names.push_back(path.substr(folder.size()));
    }
  }
  return names;
}

std::unique_ptr<InputFile> MemoryHost::OpenRead(const std::string& path) {
  const auto file = files.find(path);
  if (file == files.end()) throw IoError(2);
  return std::make_unique<MemoryInputFile>(file->second, chunking);
}

void MemoryHost::CheckReplaceable(const std::string&) { ++checks; }

std::unique_ptr<OutputFile> MemoryHost::CreateReplacement(const std::string& path) {
  ++replacements_started;
  return std::make_unique<MemoryOutputFile>(*this, path);
}

PlainText SplitByTheLineRules(std::string_view bytes) {
  PlainText text;
  const std::size_t eof_mark = bytes.find('\x1a');
  if (eof_mark != std::string_view::npos) {
    text.tail = bytes.substr(eof_mark);
    bytes = bytes.substr(0, eof_mark);
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t cr = bytes.find('\r', at);
    if (cr == std::string_view::npos) {
      text.lines.emplace_back(bytes.substr(at));
      break;
    }
    text.lines.emplace_back(bytes.substr(at, cr - at));
    at = cr + 1;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  return text;
}

std::string JoinedWithCrLf(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

std::uint64_t HashOf(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  std::abort();
}

}  // namespace emldatefix::fuzz
