#include <gtest/gtest.h>

#include "repair/errors.h"
#include "repair/text_lines.h"
#include "support/temp_folder.h"

namespace emldatefix {
namespace {

using testing::ReadBytes;
using testing::TempFolder;

struct ReadCase {
  const char* name;
  std::string bytes;
  LineList lines;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadTextLinesTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextLinesTest, SplitsLinesByTheLineRules) {
  TempFolder folder;
  const std::string path = folder.Write("m.eml", GetParam().bytes);
  EXPECT_EQ(ReadTextLines(path), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ReadTextLinesTest,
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

TEST(ReadTextLines, LinesAcrossBlockBoundariesAreWhole) {
  // A CR as the last byte of the first block and its LF as the first byte of the next, and a line
  // longer than a block.
  const std::size_t block = LineReader::kBlockSize;
  const std::string first(LineReader::kFirstBlockSize - 1, 'a');
  const std::string second(3 * block + 17, 'b');
  TempFolder folder;
  const std::string path = folder.Write("m.eml", first + "\r\n" + second + "\r\nc");
  EXPECT_EQ(ReadTextLines(path), (LineList{first, second, "c"}));
}

TEST(TextLines, ReadThenWriteGivesCrLfLineEnds) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", "A\r\nB\r\n"},
      {"A\r\nB", "A\r\nB\r\n"},
      {"A\rB\r", "A\r\nB\r\n"},
      {"A\nB\n", "A\nB\n\r\n"},
      {std::string(255, 'x') + "\r\n" + std::string(256, 'y') + "\r\n" + std::string(510, 'z'),
       std::string(255, 'x') + "\r\n" + std::string(256, 'y') + "\r\n" + std::string(510, 'z') +
           "\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.Write("m.eml", c.before);
    WriteTextLines(path, ReadTextLines(path));
    EXPECT_EQ(ReadBytes(path), c.after);
  }
}

TEST(TextLines, WriteCreatesAMissingFile) {
  TempFolder folder;
  const std::string path = folder.PathOf("new.eml");
  WriteTextLines(path, {"a", "", "b"});
  EXPECT_EQ(ReadBytes(path), "a\r\n\r\nb\r\n");
}

TEST(TextLines, IoErrorsCarryTheirNumberAndMessage) {
  TempFolder folder;
  folder.Write("plain", "x");
  std::filesystem::create_directory(folder.PathOf("dir.eml"));
  struct Case {
    std::string path;
    int number;
    const char* message;
  };
  const Case cases[] = {
      {folder.PathOf("missing.eml"), 2, "ファイルが見つかりません"},
      {folder.PathOf("no-such-folder/m.eml"), 3, "不正なファイル名です"},
      {folder.PathOf("plain/m.eml"), 3, "不正なファイル名です"},
      {folder.PathOf("dir.eml"), 5, "ファイルへのアクセスが拒否されました"},
  };
  for (const Case& c : cases) {
    try {
      ReadTextLines(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const IoError& error) {
      EXPECT_EQ(error.number(), c.number) << c.path;
      EXPECT_STREQ(error.what(), c.message) << c.path;
    }
  }
}

TEST(TextLines, WritingAReadOnlyFileIsRefusedAndLeavesIt) {
  TempFolder folder;
  const std::string path = folder.Write("m.eml", "A\nB");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  try {
    WriteTextLines(path, {"x"});
    ADD_FAILURE() << "a read-only file was written";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number(), 5);
  }
  EXPECT_EQ(ReadBytes(path), "A\nB");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
}

TEST(LineList, IndexPastTheEndRaisesTheListIndexError) {
  const LineList lines{"a", "b"};
  EXPECT_EQ(lines[1], "b");
  try {
    (void)lines[2];
    ADD_FAILURE() << "index 2 was taken";
  } catch (const ListIndexError& error) {
    EXPECT_EQ(error.index(), 2);
    EXPECT_STREQ(error.what(), "リストのインデックスが範囲を超えています (2)");
  }
}

}  // namespace
}  // namespace emldatefix
