/*
 * Implements a message folder in the maps of `MemoryHost`, with the plain line rules, hash and
 * abort that the fuzz targets check against. `OpenFolder` gives a `MemoryFolder`, a view of the
 * host through a path prefix; its `Open` resolves a link and copies the bytes into a message file,
 * which reads them in pieces. A replacement goes the other way: `Create` starts a buffer, `Write`
 * fills it, and `Replace` moves it into the host's map. Listing, opening, status, the unchanged
 * check and the commit take the host's mutex, since several threads may use one host, which must
 * outlive the objects made from it.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "emldatefix/errors.h"

namespace emldatefix::fuzz {

namespace {

// Files and folders are told apart by their paths here.
FileId IdOf(const std::string& path) { return {1, HashOf(path)}; }

// `std::logic_error` is not an `Error`, so the handler in fuzz_run.cpp does not take such a call
// for an outcome of the run.
[[noreturn]] void Unsupported() { throw std::logic_error("not in a folder in memory"); }

// A replacement's new file, kept out of the listing until it takes the original's name.
class MemoryNewFile : public NewFile {
 public:
  MemoryNewFile(MemoryHost& host, std::string prefix) : host_(host), prefix_(std::move(prefix)) {}

  void Write(const char* data, std::size_t size) override { bytes_.append(data, size); }
  void Flush() override {}
  FileId Id() override { Unsupported(); }
  bool Name(const std::string&) override { Unsupported(); }
  // Moves the buffer into the map, so a new file can be committed once. The null result means that
  // no original is held back.
  std::unique_ptr<Held> Replace(const std::string& name, const FileId&) override {
    const std::lock_guard lock(host_.mutex);
    host_.files[prefix_ + name] = std::move(bytes_);
    ++host_.commits;
    return nullptr;
  }

 private:
  MemoryHost& host_;
  std::string prefix_;
  std::string bytes_;
};

// Reads from a copy made when it was opened, so a commit to the same path does not change what an
// open file returns. The constructor relies on the order of the fields: `path_` is set before
// `opened_` looks it up, and `opened_` before `file_` copies it. The path must be in `files`, or
// `at` throws.
class MemoryMessageFile : public MessageFile {
 public:
  // Under the host's lock.
  MemoryMessageFile(MemoryHost& host, std::string path)
      : host_(host),
        path_(std::move(path)),
        opened_(host.files.at(path_)),
        file_(opened_, host.chunking) {}

  std::size_t Read(char* data, std::size_t size) override { return file_.Read(data, size); }
  // It never waits: a run works ahead here only where it is told to.
  InMemory ReadIfInMemory(char* data, std::size_t size, std::size_t& read) override {
    read = file_.Read(data, size);
    return InMemory::kYes;
  }
  void Rewind() override { file_.Rewind(); }
  const std::string& Place() const override { return path_; }
  // Comes from the resolved path, so a link and its target give the same id.
  FileId Id() override { return IdOf(path_); }
  std::uint64_t Size() override { return opened_.size(); }
  std::shared_ptr<Folder> Holder() override;
  const std::string& Name() const override { return name_; }
  void CheckReplaceable() override { ++host_.checks; }
  // A file is its path here: it is unchanged while its path holds the bytes it held.
  bool Unchanged() override {
    const std::lock_guard lock(host_.mutex);
    const auto now = host_.files.find(path_);
    return now != host_.files.end() && now->second == opened_;
  }

 private:
  MemoryHost& host_;
  std::string path_;
  // For a path without "/", `npos + 1` wraps to 0 and the whole path is the name.
  std::string name_ = path_.substr(path_.rfind('/') + 1);
  std::string opened_;
  MemoryInputFile file_;
};

class MemoryFolder : public Folder {
 public:
  MemoryFolder(MemoryHost& host, std::string prefix) : host_(host), prefix_(std::move(prefix)) {}

  // Files come first and links after them, each group in the byte order of its map, so the whole
  // list need not be sorted.
  std::vector<FolderEntry> List() override {
    const std::lock_guard lock(host_.mutex);
    std::vector<FolderEntry> entries;
    for (const auto* names : {&host_.files, &host_.links}) {
      for (const auto& [path, value] : *names) {
        // Takes direct children: with the prefix "mail/", "mail/a.eml" is listed and
        // "mail/b/c.eml" is not, as it has another "/" after the prefix.
        if (path.starts_with(prefix_) && path.find('/', prefix_.size()) == std::string::npos) {
          entries.push_back({path.substr(prefix_.size()), names == &host_.files
                                                              ? FolderEntry::Type::kFile
                                                              : FolderEntry::Type::kUnknown});
        }
      }
    }
    return entries;
  }

  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    const std::lock_guard lock(host_.mutex);
    std::string path = prefix_ + entry.name;
    // A link is followed one step. If "b.eml" links to "a.eml", the file opened is called "a.eml",
    // and a replacement under that name leaves the link alone. A link to another link, to itself
    // or to a missing name ends in `kFileNotFound`.
    if (const auto link = host_.links.find(path); link != host_.links.end()) {
      path = prefix_ + link->second;
    }
    if (!host_.files.contains(path)) throw IoError(ErrorKind::kFileNotFound, 2);
    return std::make_unique<MemoryMessageFile>(host_, path);
  }

  FileId Id() override { return IdOf(prefix_); }
  // Looks at `files` alone, so the name of a link has no status.
  std::optional<FileStatus> Status(const std::string& name) override {
    const std::lock_guard lock(host_.mutex);
    const auto file = host_.files.find(prefix_ + name);
    if (file == host_.files.end()) return std::nullopt;
    return FileStatus{FileStatus::Type::kFile, IdOf(file->first), file->second.size()};
  }
  // A folder of messages and nothing else: no sub-folders, no backups.
  std::unique_ptr<Folder> OpenSubfolder(const std::string&) override { return nullptr; }
  std::unique_ptr<Folder> OpenParent() override {
    return std::make_unique<MemoryFolder>(host_, prefix_);
  }
  std::unique_ptr<Folder> MakeSubfolder(const std::string&, bool&) override { Unsupported(); }
  // Counts replacements begun, whether or not they are committed; a new file dropped before
  // `Replace` leaves the map as it was.
  std::unique_ptr<NewFile> Create(const std::string&, MessageFile&, bool) override {
    ++host_.replacements_started;
    return std::make_unique<MemoryNewFile>(host_, prefix_);
  }
  LinkResult Link(Folder&, const std::string&, const std::string&) override { Unsupported(); }
  bool Remove(const std::string&, const FileId&) override { Unsupported(); }
  void Flush() override {}

 private:
  MemoryHost& host_;
  std::string prefix_;
};

// Defined down here because it needs the complete `MemoryFolder`. The prefix keeps its "/", so
// "mail/a.eml" gives "mail/" and the same id as the folder from `OpenFolder`.
std::shared_ptr<Folder> MemoryMessageFile::Holder() {
  return std::make_shared<MemoryFolder>(host_, path_.substr(0, path_.rfind('/') + 1));
}

}  // namespace

std::size_t MemoryInputFile::NextChunk() {
  if (state_ == 0) return bytes_.size();
  // One step of a linear congruential generator; the shift below drops its low bits, which repeat
  // after short periods.
  state_ = state_ * 6364136223846793005u + 1442695040888963407u;
  const std::size_t r = static_cast<std::size_t>(state_ >> 33);
  // Never 0, so a read into a non-empty buffer returns 0 at the end of the bytes alone. An `r` of
  // 16 gives 17 bytes, an `r` of 27 gives 2.
  return r % 8 == 0 ? 1 + r % 70000 : 1 + r % 13;
}

std::size_t MemoryInputFile::Read(char* data, std::size_t size) {
  // `Rewind` leaves `state_` alone, so a second pass over the file is cut at other places.
  const std::size_t n = std::min({size, bytes_.size() - at_, NextChunk()});
  std::memcpy(data, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::unique_ptr<Folder> MemoryHost::OpenFolder(const std::string& path) {
  std::string prefix = path;
  if (!prefix.ends_with('/')) prefix += '/';
  return std::make_unique<MemoryFolder>(*this, std::move(prefix));
}

// "a\r\nb\rc\n\x1az" gives the lines "a", "b" and "c\n", as a lone LF ends nothing, and the tail
// "\x1az". The tail keeps its mark, so an empty tail means there was none. A CR at the very end
// adds no empty line after it.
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
    // Without the cast, a byte above 0x7F would be sign-extended where `char` is signed and change
    // the upper bits too.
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
