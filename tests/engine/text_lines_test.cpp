/*
 * Checks how LineReader cuts bytes into lines and how LineWriter puts lines back with CRLF ends,
 * using files held in memory. The input file can limit the size of a read, so the same bytes are
 * read in different pieces and must give the same lines. ReadLines joins the parts that the reader
 * hands out, and the writer test feeds its result to LineWriter, so that test relies on the
 * reading rules checked before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text/text_lines.h"

namespace emldatefix {
namespace {

// A file in memory, read `piece` bytes at a time at most.
class StringFile : public InputFile {
 public:
  StringFile(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  // Gives the smallest of what is asked for, the piece size and what is left, so short reads are
  // normal. At the end nothing is left and it returns 0, again on each further call, until Rewind.
  std::size_t Read(char* data, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
    std::memcpy(data, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Rewind() override { at_ = 0; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Collects everything written in order, however it was split into calls, so that a test can
// compare the whole output at once.
class StringOutput : public OutputFile {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// The default piece sets no limit beyond the size the reader asks for.
std::vector<std::string> ReadLines(const std::string& bytes, std::size_t piece = SIZE_MAX) {
  StringFile file(bytes, piece);
  LineReader reader(file);
  std::vector<std::string> lines;
  std::string line;
  std::span<char> part;
  bool line_ends = false;
  while (reader.Next(part, line_ends)) {
    line.append(part.data(), part.size());
    // A line may come in several parts, so it is gathered until line_ends is set; exchange then
    // hands it over and leaves an empty string for the next. A rest without line_ends would be
    // dropped, so "A\r\nB" gives two lines only if the reader marks the end of the last one too.
    if (line_ends) lines.push_back(std::exchange(line, {}));
  }
  return lines;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// GoogleTest calls this to print a parameter; the name is readable where the raw bytes, with NUL
// and control characters, are not.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class LineReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Reading one byte at a time puts a read boundary between each CR and its LF, where a reader that
// looks only at the bytes in hand would see two line ends.
TEST_P(LineReaderTest, SplitsLinesByTheLineRules) {
  EXPECT_EQ(ReadLines(GetParam().bytes), GetParam().lines);
  EXPECT_EQ(ReadLines(GetParam().bytes, 1), GetParam().lines);  // a byte at a time
}

// A CR ends a line and takes an LF right after it along; any other LF is content. So "A\r\r\n"
// gives "A" and an empty line, and "A\n\rB" gives "A\n" and "B". The byte 0x1A ends the reading
// wherever it stands; what precedes it in its line still counts, but at a line start it adds no
// line. Literals are split after \x1a because a following A or B would be read as a further hex
// digit. The case with a NUL gives its length, 9 bytes, as the string would otherwise stop there.
INSTANTIATE_TEST_SUITE_P(LineEnds, LineReaderTest,
                         ::testing::Values(ReadCase{"EmptyFile", "", {}},
                                           ReadCase{"CrLf", "A\r\nB\r\n", {"A", "B"}},
                                           ReadCase{"LastLineWithoutEnd", "A\r\nB", {"A", "B"}},
                                           ReadCase{"CrAlone", "A\rB\r", {"A", "B"}},
                                           ReadCase{"LfAloneIsContent", "A\nB\n", {"A\nB\n"}},
                                           ReadCase{"LfBeforeCr", "A\n\rB", {"A\n", "B"}},
                                           ReadCase{"EmptyLastLine", "A\r\n\r\n", {"A", ""}},
                                           ReadCase{"OnlyCrLf", "\r\n", {""}},
                                           ReadCase{"CrThenCrLf", "A\r\r\n", {"A", ""}},
                                           ReadCase{"SecondLfIsContent", "A\r\n\nB", {"A", "\nB"}},
                                           ReadCase{"EofMarkAtLineStart",
                                                    "A\r\n\x1a"
                                                    "B\r\n",
                                                    {"A"}},
                                           ReadCase{"EofMarkInsideLine",
                                                    "A\x1a"
                                                    "B\r\nC",
                                                    {"A"}},
                                           ReadCase{"EofMarkFirst",
                                                    "\x1a"
                                                    "A\r\n",
                                                    {}},
                                           ReadCase{"NulTabAndHighBytes",
                                                    std::string("a\0b\tc\x80\xff\r\n", 9),
                                                    {std::string("a\0b\tc\x80\xff", 7)}}),
                         [](const auto& test) { return test.param.name; });

TEST(LineReader, LinesAcrossBlockBoundariesAreWhole) {
  // A CR as the last byte of the first block and its LF as the first byte of the next, lines of
  // 255, 256 and 510 bytes, and a line longer than the largest block.
  const std::string first(LineReader::kFirstBlockSize - 1, 'a');
  const std::string sized[] = {std::string(255, 'x'), std::string(256, 'y'), std::string(510, 'z')};
  // More than three of the largest blocks, so this line cannot be handed out in one part; the 17
  // keeps its length from being a multiple of the block size.
  const std::string long_line(3 * LineReader::kBlockSize + 17, 'b');
  const std::string bytes = first + "\r\n" + sized[0] + "\r\n" + sized[1] + "\r\n" + sized[2] +
                            "\r\n" + long_line + "\r\nc";
  const std::vector<std::string> lines{first, sized[0], sized[1], sized[2], long_line, "c"};
  // Compared with == inside EXPECT_TRUE so that a failure does not print lines of many thousand
  // bytes.
  EXPECT_TRUE(ReadLines(bytes) == lines);
  EXPECT_TRUE(ReadLines(bytes, 4093) == lines);  // reads that never fill a block
}

// The bytes go through ReadLines first, so the result shows both rules at work: "A\nB\n" is one
// line whose LFs are content and gets a single CRLF after them, while an empty file has no lines
// and stays empty.
TEST(LineWriter, GivesEveryLineCrLf) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", "A\r\nB\r\n"},
      {"A\r\nB", "A\r\nB\r\n"},
      {"A\rB\r", "A\r\nB\r\n"},
      {"A\nB\n", "A\nB\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    StringOutput out;
    {
      LineWriter writer(out);
      for (const std::string& line : ReadLines(c.before)) {
        writer.Write(line);
        writer.EndLine();
      }
      // The output is compared after this call and after the writer is gone, so bytes it may still
      // hold back cannot be missed.
      writer.Flush();
    }
    EXPECT_EQ(out.bytes, c.after) << c.before;
  }
}

}  // namespace
}  // namespace emldatefix
