// Message files as lines. The rules, shared by every reader and writer here:
// - CR ends a line, and an LF right after that CR belongs to the line end;
// - 0x1A ends the text: nothing from it on is part of any line;
// - every other byte (LF, NUL, 0x80 to 0xFF, ...) is ordinary content;
// - written back, every line gets CR LF, the last one too.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "text/files.h"

namespace emldatefix {

// Reads a file's lines piece by piece, without holding more than one block of it: a line of any
// length arrives as one or more pieces. Pieces point into the reader's own block and stay valid
// until the next call.
class LineReader {
 public:
  // The first block of a file is small: whether a message needs repair shows in its first lines,
  // and most messages that need none are read no further. The block grows each time a file fills
  // it whole, up to a large one, so that copying a large message takes few, long reads while a
  // small one never pays for them.
  static constexpr std::size_t kFirstBlockSize = 1024;
  static constexpr std::size_t kMiddleBlockSize = 64 * 1024;
  static constexpr std::size_t kBlockSize = 1024 * 1024;

  // The first block is `first_block` (kFirstBlockSize bytes, the caller's, for one reader at a
  // time) when one is given, so that a run over many small messages allocates nothing per message.
  explicit LineReader(InputFile& file, char* first_block = nullptr);

  // The next piece of the current line. Returns false when the text has ended (no line is left);
  // otherwise `line_ends` tells whether this piece completes its line.
  bool Next(std::span<char>& piece, bool& line_ends);

  // At the start of a line: the following whole lines, as far as they all end in CR LF within the
  // block, as one run of raw bytes (their line ends included). Writing such a run as it stands
  // gives the same bytes as writing its lines one by one, without looking at each line. Empty when
  // the next line does not qualify, or in the middle of a line; Next() then takes over.
  std::span<const char> NextCrLfLines();

  // Starts again from the first byte of the file (without reading it again when it is still in the
  // block).
  void Restart();

  // After Next() returned false: whether the text ended at a 0x1A (which then starts the tail).
  bool EndedAtEofMark() const { return ended_at_eof_mark_; }

  // The raw bytes from the current place to the end of the file, a block at a time; empty at the
  // end.
  std::span<const char> NextRawBlock();

 private:
  bool
  Fill();  // reads the next block once the current one is used up; false at the end of the file
  void SkipLfAfterCr();

  InputFile& file_;
  std::unique_ptr<char[]> owned_;  // the block, when it is the reader's own
  char* block_;
  std::size_t capacity_ = kFirstBlockSize;
  std::size_t begin_ = 0;  // first unread byte of the block
  std::size_t end_ = 0;    // end of the valid bytes of the block
  static constexpr std::size_t kTextEndUnknown = static_cast<std::size_t>(-1);
  std::size_t text_end_ = kTextEndUnknown;  // the block's first 0x1A (or end_), once looked for
  bool block_is_first_ = true;              // the block holds the file from its first byte
  bool at_line_start_ = true;
  bool skip_lf_ = false;  // the last line ended at a CR; an LF right after it is part of that end
  bool ended_at_eof_mark_ = false;
};

// Writes lines with CR LF after each, through one block.
class LineWriter {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit LineWriter(OutputFile& file);
  void Write(std::span<const char> bytes);
  void EndLine() { Write(std::span<const char>("\r\n", 2)); }
  void Flush();

 private:
  OutputFile& file_;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
};

}  // namespace emldatefix
