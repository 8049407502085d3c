// A host that keeps its files in memory, for the fuzz targets: no disk, and reads that can be cut
// into short pieces of changing size, so that every place in a line can fall on a block boundary.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace emldatefix::fuzz {

// Gives the whole rest of the file on every read when `chunking` is 0; otherwise reads of 1 to 13
// bytes, now and then a long one, in an order that follows from `chunking`.
class MemoryInputFile : public InputFile {
 public:
  MemoryInputFile(std::string bytes, std::uint64_t chunking)
      : bytes_(std::move(bytes)), state_(chunking) {}

  std::size_t Read(char* data, std::size_t size) override;
  void Rewind() override { at_ = 0; }

 private:
  std::size_t NextChunk();

  std::string bytes_;
  std::uint64_t state_;
  std::size_t at_ = 0;
};

// Files by path; a folder is a path prefix ending in "/". A file may be a link instead: `links`
// maps its path to the name of another file of the same folder, which stands for it when it is
// opened. Records what a run asks of it.
class MemoryHost : public Host {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> links;
  std::uint64_t chunking = 0;  // for every file opened; see MemoryInputFile
  int replacements_started = 0;
  int commits = 0;
  int checks = 0;

  // Taken by every look at the files: a run may examine them on several threads.
  std::mutex mutex;

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override;
};

// The line rules written out plainly: CR ends a line, an LF right after it belongs to that end, and
// the text ends at the end of the bytes or at the first 0x1A, which starts the tail.
struct PlainText {
  std::vector<std::string> lines;
  std::string tail;
};
PlainText SplitByTheLineRules(std::string_view bytes);

// Every line followed by CR LF.
std::string JoinedWithCrLf(const std::vector<std::string>& lines);

// A 64-bit FNV-1a hash, to derive read sizes and cut points from the input itself.
std::uint64_t HashOf(std::string_view bytes);

// Aborts with a message when a property does not hold, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::emldatefix::fuzz::Fail(#condition, __FILE__, __LINE__))
[[noreturn]] void Fail(const char* condition, const char* file, int line);

}  // namespace emldatefix::fuzz
