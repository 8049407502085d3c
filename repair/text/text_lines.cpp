#include "text/text_lines.h"

#include <algorithm>
#include <cstring>

namespace emldatefix {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEofMark = '\x1a';

}  // namespace

LineReader::LineReader(InputFile& file, char* first_block)
    : file_(file),
      owned_(first_block == nullptr ? new char[kFirstBlockSize] : nullptr),
      block_(first_block == nullptr ? owned_.get() : first_block) {}

bool LineReader::Fill() {
  if (begin_ < end_) return true;
  // Only a file that filled its block whole gets a larger one: a small message, or one that
  // arrives in short reads, never pays for it.
  if (end_ == capacity_ && capacity_ < kBlockSize) {
    capacity_ = capacity_ < kMiddleBlockSize ? kMiddleBlockSize : kBlockSize;
    owned_.reset(new char[capacity_]);
    block_ = owned_.get();
  }
  if (end_ > 0) block_is_first_ = false;
  begin_ = 0;
  end_ = file_.Read(block_, capacity_);
  text_end_ = kTextEndUnknown;
  return end_ > 0;
}

void LineReader::SkipLfAfterCr() {
  if (!skip_lf_) return;
  skip_lf_ = false;
  if (Fill() && block_[begin_] == kLf) ++begin_;
}

bool LineReader::Next(std::span<char>& piece, bool& line_ends) {
  SkipLfAfterCr();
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
  char* const first = block_ + begin_;
  char* const last = block_ + end_;
  // The line ends at its CR, or the text at a 0x1A before it.
  char* stop = static_cast<char*>(std::memchr(first, kCr, static_cast<std::size_t>(last - first)));
  if (stop == nullptr) stop = last;
  if (void* mark = std::memchr(first, kEofMark, static_cast<std::size_t>(stop - first))) {
    stop = static_cast<char*>(mark);
  }
  piece = {first, stop};
  if (stop == last) {
    begin_ = end_;
    line_ends = false;
    return true;
  }
  line_ends = true;
  at_line_start_ = true;
  begin_ = static_cast<std::size_t>(stop - block_);
  if (*stop == kCr) {
    ++begin_;
    skip_lf_ = true;
  }
  return true;
}

std::span<const char> LineReader::NextCrLfLines() {
  if (!at_line_start_) return {};
  SkipLfAfterCr();
  if (!Fill()) return {};
  if (text_end_ == kTextEndUnknown) {
    // Found once per block, so that the lines before it need only be searched for CR.
    const void* mark = std::memchr(block_ + begin_, kEofMark, end_ - begin_);
    text_end_ = mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - block_) : end_;
  }
  const char* const first = block_ + begin_;
  const char* const last = block_ + std::max(text_end_, begin_);
  const char* done = first;  // just after the last CR LF found
  while (done < last) {
    const void* cr = std::memchr(done, kCr, static_cast<std::size_t>(last - done));
    if (cr == nullptr) break;
    const char* const lf = static_cast<const char*>(cr) + 1;
    if (lf == last || *lf != kLf) break;  // a CR alone, or one whose LF is not in the block yet
    done = lf + 1;
  }
  begin_ += static_cast<std::size_t>(done - first);
  return {first, done};
}

void LineReader::Restart() {
  if (block_is_first_) {
    begin_ = 0;
  } else {
    file_.Rewind();
    begin_ = end_ = 0;
    block_is_first_ = true;
  }
  text_end_ = kTextEndUnknown;
  at_line_start_ = true;
  skip_lf_ = false;
  ended_at_eof_mark_ = false;
}

std::span<const char> LineReader::NextRawBlock() {
  if (!Fill()) return {};
  std::span<const char> bytes(block_ + begin_, end_ - begin_);
  begin_ = end_;
  return bytes;
}

LineWriter::LineWriter(OutputFile& file) : file_(file), block_(new char[kBlockSize]) {}

void LineWriter::Write(std::span<const char> bytes) {
  if (bytes.empty()) return;  // its data may be null, which memcpy does not take
  // A large run goes out as it stands rather than through the block.
  if (bytes.size() >= kBlockSize / 2) {
    Flush();
    file_.Write(bytes.data(), bytes.size());
    return;
  }
  if (used_ + bytes.size() > kBlockSize) Flush();
  std::memcpy(block_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void LineWriter::Flush() {
  if (used_ == 0) return;
  file_.Write(block_.get(), used_);
  used_ = 0;
}

}  // namespace emldatefix
