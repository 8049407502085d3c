// Arbitrary bytes as a message file: the line reader, whole and in short reads, piece by piece and
// after a restart, gives the lines of the plain line rules; the writer gives them back with CR LF.
#include <cstdint>
#include <string>
#include <vector>

#include "memory_host.h"
#include "text/text_lines.h"

namespace emldatefix::fuzz {
namespace {

// Collects what a writer writes.
class StringOutput : public OutputFile {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// Reads lines from `reader` piece by piece; stops after `max_pieces` pieces (the last line may
// then be partial).
std::vector<std::string> StreamLines(LineReader& reader, std::size_t max_pieces = SIZE_MAX) {
  std::vector<std::string> lines;
  std::string line;
  std::span<char> piece;
  bool line_ends = false;
  for (std::size_t n = 0; n < max_pieces && reader.Next(piece, line_ends); ++n) {
    const std::string_view bytes(piece.data(), piece.size());
    FUZZ_CHECK(bytes.find_first_of(std::string_view("\r\x1a", 2)) == std::string_view::npos);
    line += bytes;
    if (line_ends) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  return lines;
}

void CheckText(const std::string& bytes) {
  const PlainText plain = SplitByTheLineRules(bytes);
  const std::uint64_t hash = HashOf(bytes);

  // The whole text read at once, and in short reads.
  for (const std::uint64_t chunking : {std::uint64_t{0}, hash | 1}) {
    MemoryInputFile whole(bytes, chunking);
    LineReader whole_reader(whole);
    FUZZ_CHECK(StreamLines(whole_reader) == plain.lines);
  }

  // The streaming reader: part of the text, a restart, then all of it and the raw tail.
  MemoryInputFile file(bytes, (hash >> 1) | 1);
  LineReader reader(file);
  StreamLines(reader, hash % 16);
  reader.Restart();
  FUZZ_CHECK(StreamLines(reader) == plain.lines);
  FUZZ_CHECK(reader.EndedAtEofMark() == !plain.tail.empty());
  std::string tail;
  if (reader.EndedAtEofMark()) {
    for (auto block = reader.NextRawBlock(); !block.empty(); block = reader.NextRawBlock()) {
      tail.append(block.data(), block.size());
    }
  }
  FUZZ_CHECK(tail == plain.tail);

  // The writer writes the lines only, each with CR LF, in pieces of any size.
  StringOutput out;
  {
    LineWriter writer(out);
    for (const std::string& line : plain.lines) {
      const std::size_t cut = line.size() * (hash % 7) / 7;
      writer.Write({line.data(), cut});
      writer.Write({line.data() + cut, line.size() - cut});
      writer.EndLine();
    }
    writer.Flush();
  }
  FUZZ_CHECK(out.bytes == JoinedWithCrLf(plain.lines));
}

}  // namespace
}  // namespace emldatefix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emldatefix::fuzz::CheckText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
