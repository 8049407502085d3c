/*
 * Splits text into lines at CR, CR LF or the 0x1A mark, and writes lines through a block buffer.
 * LineReader hands out pieces that point into its one block, so a piece holds only until the next
 * call. ReadTextLines joins the pieces into a LineList, whose index operators throw when out of
 * range; WriteTextLines sends such a list through LineWriter.
 */
#include "text_lines.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace emldatefix {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEofMark = '\x1a';

}  // namespace

const std::string& LineList::operator[](std::size_t index) const {
  if (index >= lines_.size()) throw ListIndexError(static_cast<long long>(index));
  return lines_[index];
}

std::string& LineList::operator[](std::size_t index) {
  if (index >= lines_.size()) throw ListIndexError(static_cast<long long>(index));
  return lines_[index];
}

LineReader::LineReader(InputFile& file) : file_(file), block_(new char[kBlockSize]) {}

// Reads only once the block is used up, since a read overwrites it. Trying for more clears
// block_is_first_, even at the file's end.
bool LineReader::Fill() {
  if (begin_ < end_) return true;
  if (end_ > 0) block_is_first_ = false;
  begin_ = 0;
  end_ = file_.Read(block_.get(), kBlockSize);
  return end_ > 0;
}

bool LineReader::Next(std::span<char>& piece, bool& line_ends) {
  // The LF of a CR LF may lie in the next block, so it is skipped here. An LF without a CR stays
  // in its line.
  if (skip_lf_) {
    skip_lf_ = false;
    if (Fill() && block_[begin_] == kLf) ++begin_;
  }
  if (at_line_start_) {
    if (!Fill() || block_[begin_] == kEofMark) {
      ended_at_eof_mark_ = begin_ < end_;
      return false;
    }
    at_line_start_ = false;
  } else if (!Fill()) {
    // The last line had no line end.
    piece = {};
    line_ends = true;
    at_line_start_ = true;
    return true;
  }
  char* const first = block_.get() + begin_;
  char* const last = block_.get() + end_;
  char* const stop = std::find_if(first, last, [](char c) { return c == kCr || c == kEofMark; });
  piece = {first, stop};
  // If the file ends in "ab", this call gives "ab" with line_ends false, and the next an empty
  // piece with line_ends true.
  if (stop == last) {
    begin_ = end_;
    line_ends = false;
    return true;
  }
  line_ends = true;
  at_line_start_ = true;
  begin_ = static_cast<std::size_t>(stop - block_.get());
  // A 0x1A is not stepped over: the next call must find it at the line start to return false.
  if (*stop == kCr) {
    ++begin_;
    skip_lf_ = true;
  }
  return true;
}

void LineReader::Restart() {
  if (block_is_first_) {
    begin_ = 0;
  } else {
    file_.Rewind();
    begin_ = end_ = 0;
    block_is_first_ = true;
  }
  at_line_start_ = true;
  skip_lf_ = false;
  ended_at_eof_mark_ = false;
}

std::span<const char> LineReader::NextRawBlock() {
  if (!Fill()) return {};
  std::span<const char> bytes(block_.get() + begin_, end_ - begin_);
  begin_ = end_;
  return bytes;
}

LineWriter::LineWriter(OutputFile& file) : file_(file), block_(new char[kBlockSize]) {}

void LineWriter::Write(std::span<const char> bytes) {
  if (bytes.empty()) return;  // an empty piece may have no data pointer, which memcpy must not get
  if (used_ + bytes.size() > kBlockSize) {
    Flush();
    // The flush above keeps the bytes in order when a large piece bypasses the block.
    if (bytes.size() >= kBlockSize) {
      file_.Write(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(block_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void LineWriter::Flush() {
  if (used_ == 0) return;
  file_.Write(block_.get(), used_);
  used_ = 0;
}

LineList ReadTextLines(const std::string& path, Host& host) {
  std::unique_ptr<InputFile> file = host.OpenRead(path);
  LineReader reader(*file);
  LineList lines;
  std::string line;
  std::span<char> piece;
  bool line_ends = false;
  while (reader.Next(piece, line_ends)) {
    line.append(piece.data(), piece.size());
    if (line_ends) {
      lines.Add(std::move(line));
      line.clear();
    }
  }
  return lines;
}

void WriteTextLines(const std::string& path, const LineList& lines, Host& host) {
  std::unique_ptr<OutputFile> file = host.CreateReplacement(path);
  LineWriter writer(*file);
  for (const std::string& line : lines) {
    writer.Write(line);
    writer.EndLine();
  }
  // Without this flush before Commit, the bytes still in the block would be missing.
  writer.Flush();
  file->Commit();
}

}  // namespace emldatefix
