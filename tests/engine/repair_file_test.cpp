/*
 * Runs the repair of a message's Date line, first on the line alone and then on real files in
 * temporary folders, and compares what comes out byte for byte. A file is rewritten when its first
 * four lines are From, Subject, Date and Message-Id, in that order and spelling, and the year lies
 * in the range to repair. A rewrite also ends the lines before the first 0x1A byte with CR LF and
 * carries the rest over as it is. The remaining cases cover messages that must stay as they are,
 * the error raised for each kind of unreadable input, and failures part way, after which the
 * original must be whole and alone in its folder.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "emldatefix/errors.h"
#include "text/message.h"
#include "support/faulty_host.h"
#include "support/repair_file.h"
#include "support/temp_folder.h"
#include "text/text_lines.h"

namespace emldatefix {
namespace {

using testing::Message;
using testing::ReadBytes;
using testing::RepairDateLine;
using testing::RepairFile;
using testing::TempFolder;

// RepairFile takes the folder with its separator already at the end, and the name apart, so the
// tests append this to a folder's path.
const std::string kSeparator(1, kPathSeparator);

// One row serves two tests: the line is repaired alone, then as the Date line of a whole message
// file, so both must agree on which years qualify.
struct DateCase {
  std::string line;
  std::string repaired;  // empty: left alone
};

// The rows fit a year read from seven characters before the first colon after "Date:". In "2098
// 12:34" that is the 2 of 2098, so "20" becomes "19" and "98" stays. With a one-digit hour, " 2098
// 9:05", the same place holds the space before the year, so the line is left alone. The last two
// digits are compared as bytes with "80": "79" and "7\xff" are below it, "\xff\x01" is not.
const DateCase kDateCases[] = {
    {"Date: Thu, 01 Jan 2098 12:34:56 +0900", "Date: Thu, 01 Jan 1998 12:34:56 +0900"},
    {"Date: Mon, 01 Jan 2080 00:00:00 GMT", "Date: Mon, 01 Jan 1980 00:00:00 GMT"},
    {"Date: Fri, 31 Dec 2099 23:59:59 +0000", "Date: Fri, 31 Dec 1999 23:59:59 +0000"},
    {"Date: Tue, 01 Jan 2079 10:00:00 +0900", ""},
    {"Date: Sat, 01 Jan 2000 10:00:00 +0900", ""},
    {"Date: Thu, 01 Jan 1998 10:00:00 +0900", ""},
    {"Date:2098 12:00", "Date:1998 12:00"},
    {"Date: Thu, 1 Jan 2098 9:05:00 +0900", ""},
    {"Date: 1 Jan 2098", ""},
    {"Date:098 12:00", ""},                                // first colon at position 7
    {"Date: 20\xff\x01 12:00", "Date: 19\xff\x01 12:00"},  // any pair not below "80"
    {"Date: 207\xff 12:00", ""},
    {"Date: Thu, 01 Jan 2198 12:34:56 +0900", ""},  // only "20" is the century to repair
    {"Date: Thu, 01 Jan 3098 12:34:56 +0900", ""},
    {"Date: Thu, 01 Jan 2098 12:34:56 +0900 (x:y)", "Date: Thu, 01 Jan 1998 12:34:56 +0900 (x:y)"},
};

TEST(RepairDateLine, ChangesOnlyTheCenturyOfAQualifyingYear) {
  for (const DateCase& c : kDateCases) {
    // The line is edited in place, so a copy is passed and the row stays intact for the
    // comparison. A false result must also mean that no byte of the copy changed.
    std::string line = c.line;
    const bool changed = RepairDateLine(line);
    EXPECT_EQ(changed, !c.repaired.empty()) << c.line;
    EXPECT_EQ(line, changed ? c.repaired : c.line);
  }
}

TEST(RepairFile, RepairsTheDateLineOfAMessageFile) {
  for (const DateCase& c : kDateCases) {
    TempFolder folder;
    const std::string original = Message(c.line);
    folder.Write("m.eml", original);
    std::int32_t count = 0;
    RepairFile(folder.path() + kSeparator, "m.eml", count);
    EXPECT_EQ(count, c.repaired.empty() ? 0 : 1) << c.line;
    EXPECT_EQ(folder.Read("m.eml"), c.repaired.empty() ? original : Message(c.repaired)) << c.line;
  }
}

TEST(RepairFile, DateFarIntoALongLineIsFoundAcrossBlocks) {
  // The year straddles the reader's block boundary.
  const std::string filler(LineReader::kFirstBlockSize - 8, 'x');
  // The filler holds no colon, so the first colon after "Date:" is still the one in the time,
  // however far into the line it comes.
  const std::string before = "Date: " + filler + " 2098 12:00:00";
  const std::string after = "Date: " + filler + " 1998 12:00:00";
  TempFolder folder;
  folder.Write("m.eml", Message(before));
  std::int32_t count = 0;
  RepairFile(folder.path() + kSeparator, "m.eml", count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(folder.Read("m.eml"), Message(after));
}

TEST(RepairFile, LeavesOtherMessagesUntouched) {
  const std::string date = "Date: Thu, 01 Jan 2098 12:34:56 +0900\r\n";
  const std::string rest = "Message-Id: <1@x>\r\n\r\nbody\r\n";
  // Each entry breaks one condition and keeps the others: the case of Message-Id, the order of the
  // first two lines, an empty or indented line, a line cut short, or a year whose "79" is below
  // "80". All have enough lines for the header test to reach its answer, so none raises the error
  // for a missing line.
  const std::string cases[] = {
      "From: a\r\nSubject: s\r\n" + date + "Message-ID: <1@x>\r\n",
      "From: a\r\nSubject: s\r\n" + date + "message-id: <1@x>\r\n",
      "Subject: s\r\nFrom: a\r\n" + date + rest,
      "\r\nFrom: a\r\nSubject: s\r\n" + date + rest,
      " From: a\r\nSubject: s\r\n" + date + rest,
      "From: a\r\nSubject: s\r\n date: x\r\n" + rest,
      "From: a\r\nSubject: s\r\nDate: Thu, 01 Jan 2079 12:34:56 +0900\r\n" + rest,
      "From: a\r\nSubject: s\r\n" + date + "Message-I",
      // A line shorter than its prefix, however much of the prefix it holds.
      "From\r\nSubject: s\r\n" + date + rest,
      "From: a\r\nSubject\r\n" + date + rest,
      "From: a\r\nSubject: s\r\nDate\r\n" + rest,
      "From: a\r\nSubject: s\r\n" + date + "Message-Id\r\n\r\nbody\r\n",
  };
  for (const std::string& bytes : cases) {
    TempFolder folder;
    const std::string path = folder.Write("m.eml", bytes);
    // Equal bytes alone would not show that the file was left alone, since a rewrite puts a new
    // file in the original's place. The file's id and its modification time tell the two apart.
    const testing::FileStamp before = testing::StampOf(path);
    std::int32_t count = 0;
    RepairFile(folder.path() + kSeparator, "m.eml", count);
    const testing::FileStamp after = testing::StampOf(path);
    EXPECT_EQ(count, 0) << bytes;
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(before.id, after.id) << bytes;
    EXPECT_EQ(before.modified_seconds, after.modified_seconds);
    EXPECT_EQ(before.modified_fraction, after.modified_fraction);
    // A new file that was begun and not removed would show here as a second entry.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
  }
}

TEST(RepairFile, AMissingHeaderLineRaisesTheListIndexErrorWithItsNumber) {
  const std::string date = "Date: Thu, 01 Jan 2098 12:34:56 +0900";
  struct Case {
    std::string bytes;
    // Zero-based index of the first line the message lacks: 0 for an empty file, 3 when it ends
    // after its Date line.
    long long missing;
  };
  const Case cases[] = {
      {"", 0},
      {"\x1a"
       "From: a\r\n",
       0},
      {"From: a\nSubject: s\nDate: x\n", 1},  // LF alone does not end a line
      {"From: a\r\nSubject: s", 2},
      {"From: a\r\nSubject: s\r\n" + date + "\r\n", 3},
      {"From: a\r\nSubject: s\r\nDate: 1998\r\n", 3},  // the header test comes first
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("m.eml", c.bytes);
    std::int32_t count = 0;
    try {
      RepairFile(folder.path() + kSeparator, "m.eml", count);
      ADD_FAILURE() << "no error for " << c.bytes;
    } catch (const ListIndexError& error) {
      // Only this error type is caught; any other leaves the test body and fails the test.
      EXPECT_EQ(error.index(), c.missing) << c.bytes;
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(folder.Read("m.eml"), c.bytes);
  }
}

TEST(RepairFile, IoErrorsCarryTheirMessage) {
  TempFolder folder;
  folder.Write("plain", "x");
  // A folder with a message's name: it exists, so the error is a refused access and not a missing
  // file.
  std::filesystem::create_directory(testing::FsPath(folder.PathOf("dir.eml")));
  struct Case {
    std::string folder;
    std::string name;
    const char* message;
  };
  // A missing file in a folder that exists gives "file not found". When the folder part itself is
  // missing, or is a plain file, the error is "invalid file name" instead.
  const Case cases[] = {
      {folder.path(), "missing.eml", "ファイルが見つかりません"},
      {folder.PathOf("no-such-folder"), "m.eml", "不正なファイル名です"},
      {folder.PathOf("plain"), "m.eml", "不正なファイル名です"},
      {folder.path(), "dir.eml", "ファイルへのアクセスが拒否されました"},
  };
  for (const Case& c : cases) {
    std::int32_t count = 0;
    try {
      RepairFile(c.folder + kSeparator, c.name, count);
      ADD_FAILURE() << c.name << " was read";
    } catch (const IoError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.folder << " " << c.name;
    }
  }
}

TEST(RepairFile, ALineEndingInLfAloneThatDoesNotStartWithFromIsLeftAlone) {
  TempFolder folder;
  const std::string bytes = "Subject: s\nFrom: a\n";
  folder.Write("m.eml", bytes);
  std::int32_t count = 0;
  RepairFile(folder.path() + kSeparator, "m.eml", count);
  EXPECT_EQ(folder.Read("m.eml"), bytes);
}

TEST(RepairFile, RewriteNormalisesLineEndsAndKeepsTheTailFromEofMark) {
  const std::string before =
      "From: a\nstill from\rSubject: s\rDate: Thu, 01 Jan 2098 12:34:56 +0900\r\n"
      "Message-Id: x\r\nbody\x1a"
      "tail\r\x1a\n";
  // The LF inside the first line stays, being plain text there, while each CR alone becomes CR LF.
  // "body" has no line end before the 0x1A, so it is given one. From that byte on nothing changes,
  // not even the CR alone or the second 0x1A.
  const std::string after =
      "From: a\nstill from\r\nSubject: s\r\nDate: Thu, 01 Jan 1998 12:34:56 +0900\r\n"
      "Message-Id: x\r\nbody\r\n\x1a"
      "tail\r\x1a\n";
  TempFolder folder;
  folder.Write("m.eml", before);
  std::int32_t count = 0;
  RepairFile(folder.path() + kSeparator, "m.eml", count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(folder.Read("m.eml"), after);
}

TEST(RepairFile, ALongTailFromTheEofMarkIsCarriedOverWhole) {
  // Longer than the blocks the reader takes around the mark, small message or large.
  for (const std::size_t body : {std::size_t{10}, 3 * LineReader::kBlockSize}) {
    for (const std::size_t tail_size : {std::size_t{200000}, 2 * LineReader::kBlockSize + 7}) {
      std::string tail = "\x1a";
      // The tail runs 0x1A, LF, a, b, 0x1A, CR, LF, a, b and so on, so it is full of bytes that
      // would be changed or taken for another mark if it were still read as lines. The index stays
      // within 0 to 4 and never reaches the literal's closing zero.
      for (std::size_t i = 1; i < tail_size; ++i) tail += static_cast<char>("\r\nab\x1a"[i % 5]);
      const std::string lines(body, 'b');
      TempFolder folder;
      folder.Write("m.eml", Message("Date: Thu, 01 Jan 2098 12:34:56 +0900", lines + "\n" + tail));
      std::int32_t count = 0;
      RepairFile(folder.path() + kSeparator, "m.eml", count);
      // The body's LF does not end its line, so the rewrite adds CR LF after it, before the mark.
      EXPECT_TRUE(folder.Read("m.eml") ==
                  Message("Date: Thu, 01 Jan 1998 12:34:56 +0900", lines + "\n\r\n" + tail))
          << body << " " << tail_size;
    }
  }
}

TEST(RepairFile, RewriteNormalisesLineEndsAtBlockBoundaries) {
  // The body is built from pieces, each with the bytes the rewrite must give for it; fillers put
  // the telling bytes (a CR LF split between blocks, a CR alone at a block's end, a CR before CR
  // LF) on the last byte of a block.
  const std::size_t block = LineReader::kBlockSize;
  std::string before = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
  std::string after = Message("Date: Thu, 01 Jan 1998 12:34:56 +0900");
  // Both strings must grow together, since the whole file is compared at the end.
  const auto add = [&](const std::string& raw, const std::string& cooked) {
    before += raw;
    after += cooked;
  };
  // A line of filler that leaves the next byte as the last one of block `n` (the first three
  // blocks are smaller ones).
  const auto fill_to_end_of_block = [&](std::size_t n) {
    // Offset just past block n in the input: the first block's size for 1, the first and middle
    // sizes together for 2, one full block more for 3.
    const std::size_t end =
        n == 1 ? LineReader::kFirstBlockSize
               : LineReader::kFirstBlockSize + LineReader::kMiddleBlockSize + (n - 2) * block;
    // Measured on the raw text, because blocks are cut from the input and the cooked text may be
    // longer. The raw text must still be shorter than the block's end, or this unsigned
    // subtraction wraps round. The filler stops at offset end - 1, so the first byte of the next
    // piece is the block's last.
    const std::string line(end - 1 - before.size(), 'f');
    add(line, line);
  };
  fill_to_end_of_block(1);
  // CR is the last byte of block 1 and LF the first of block 2; taken apart they would give two
  // line ends instead of one.
  add("\r\n", "\r\n");
  add("b\rc\r\nd\ne\r\n", "b\r\nc\r\nd\ne\r\n");
  fill_to_end_of_block(2);
  add("\rg\r\n", "\r\ng\r\n");
  fill_to_end_of_block(3);
  // The first CR closes block 3 and is a line end by itself; the CR LF that follows is another, so
  // an empty line comes out between them.
  add("\r\r\n", "\r\n\r\n");
  // Two blocks and three bytes long, so wherever it starts it covers at least one whole block
  // without a line end.
  const std::string long_line(2 * block + 3, 'L');
  add(long_line + "\r\n", long_line + "\r\n");

  struct Case {
    std::string end_raw;
    std::string end_cooked;
  };
  // An unfinished last line gains CR LF, and a final CR alone becomes one. Before a 0x1A the line
  // end is added only where it is missing: "h\r\n" keeps its own, "h" gets one.
  const Case cases[] = {
      {"last", "last\r\n"},           {"last\r", "last\r\n"},
      {"last\r\n", "last\r\n"},       {"h\r\n\x1atail\rmore\n", "h\r\n\x1atail\rmore\n"},
      {"h\x1a\r\n", "h\r\n\x1a\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("m.eml", before + c.end_raw);
    std::int32_t count = 0;
    RepairFile(folder.path() + "/", "m.eml", count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(folder.Read("m.eml") == after + c.end_cooked) << c.end_raw;
  }
}

#ifndef _WIN32
// Mode bits and links that anybody may make are POSIX matters; the Windows attributes have tests
// of their own.
TEST(RepairFile, KeepsEveryPermissionBitAndFollowsALink) {
  // The set-user-ID and set-group-ID bits too, which giving a file its owner clears.
  for (const mode_t mode : {0640u, 0600u, 02755u, 04755u, 06770u, 01644u}) {
    TempFolder folder;
    std::filesystem::create_directory(folder.PathOf("store"));
    const std::string target =
        folder.Write("store/real.eml", Message("Date: Thu, 01 Jan 2098 12:34:56 +0900"));
    // Set by chmod after the file is written, as the mode given when a file is created is cut down
    // by the umask.
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    // The link's target is relative, so it is resolved from the folder that holds the link. The
    // bytes must change in the target while the link itself stays a link.
    std::filesystem::create_symlink("store/real.eml", folder.PathOf("link.eml"));
    std::int32_t count = 0;
    RepairFile(folder.path() + kSeparator, "link.eml", count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.PathOf("link.eml")));
    EXPECT_EQ(ReadBytes(target), Message("Date: Thu, 01 Jan 1998 12:34:56 +0900"));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(std::filesystem::directory_iterator(folder.PathOf("store"))->path().filename(),
              "real.eml");
  }
}

TEST(RepairFile, AMessageAnybodyMayWriteIsRepairedByWhoeverMay) {
  // Read-only means that the file grants write to nobody; a write bit for the group or the others
  // alone lets root (and whoever has it) repair the message.
  struct Case {
    mode_t mode;
    bool repaired_by_owner;  // root repairs every one of them
  };
  const Case cases[] = {{0644, true}, {0464, false}, {0446, false}, {0244, true}, {0444, false}};
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string bytes = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
    const std::string path = folder.Write("m.eml", bytes);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // For 0464 the mask 0222 leaves the group's write bit, so root repairs it; the owner is judged
    // by the owner's bits alone, which only grant reading, and is refused. For 0444 the mask
    // leaves nothing and root is refused too.
    const bool repaired = (c.mode & 0222) != 0 && (root || c.repaired_by_owner);
    std::int32_t count = 0;
    try {
      RepairFile(folder.path() + kSeparator, "m.eml", count);
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kAccessDenied) << std::oct << c.mode;
    }
    EXPECT_EQ(count, repaired ? 1 : 0) << std::oct << c.mode;
    EXPECT_EQ(ReadBytes(path), repaired ? Message("Date: Thu, 01 Jan 1998 12:34:56 +0900") : bytes);
  }
}
#endif

TEST(RepairFile, AReadOnlyMessageIsRefusedAndUntouched) {
  // On Windows every mode without a write bit is the read-only attribute.
  for (const unsigned mode : {0444u, 0400u, 0000u}) {
    TempFolder folder;
    const std::string bytes = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
    const std::string path = folder.Write("m.eml", bytes);
    std::filesystem::permissions(testing::FsPath(path), std::filesystem::perms(mode));
    std::int32_t count = 0;
    try {
      RepairFile(folder.path() + kSeparator, "m.eml", count);
      ADD_FAILURE() << "mode " << mode << " was rewritten";
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kAccessDenied);
    }
    // Write and read access come back before the comparison, since a file of mode 0000 could not
    // be read by an ordinary user.
    std::filesystem::permissions(testing::FsPath(path), std::filesystem::perms(0600));
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
  }
}

TEST(RepairFile, AFailedRewriteLeavesTheOriginalAndNoNewFile) {
  // A message larger than a block, so that the failure can strike between writes.
  const std::string bytes = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900",
                                    std::string(3 * LineReader::kBlockSize, 'b') + "\r\n");
  // The limits fall before the first byte, within the first write's worth of text, and past one
  // whole block, when part of the new file has already been written.
  for (const std::size_t fail_after :
       {std::size_t{0}, std::size_t{100}, LineReader::kBlockSize + 5}) {
    for (const bool at_commit : {false, true}) {
      TempFolder folder;
      folder.Write("m.eml", bytes);
      testing::FaultyHost host;
      // When the commit is to fail, the host keeps its own default limit, so that the failure
      // comes from the commit and not from a write.
      host.fail_after_bytes = at_commit ? host.fail_after_bytes : fail_after;
      host.fail_commit = at_commit;
      EngineOptions options;
      options.host = &host;
      std::int32_t count = 0;
      try {
        RepairFile(folder.path() + kSeparator, "m.eml", count, options);
        ADD_FAILURE() << "the failure was not raised";
      } catch (const IoError& error) {
        EXPECT_STREQ(error.what(), "ディスクがいっぱいです");
      }
      EXPECT_EQ(count, 0);
      EXPECT_EQ(folder.Read("m.eml"), bytes);
      // The partly written new file must be gone as well, whichever step failed.
      EXPECT_EQ(folder.Entries(), std::vector<std::string>{"m.eml"});
    }
  }
}

TEST(RepairFile, DryRunWritesNothingButFailsWhereARunWould) {
  TempFolder folder;
  const std::string bytes = Message("Date: Thu, 01 Jan 2098 12:34:56 +0900");
  const std::string path = folder.Write("m.eml", bytes);
  std::vector<std::string> reported;
  EngineOptions options;
  options.dry_run = true;
  options.on_repaired = [&](const std::string& p) { reported.push_back(p); };
  std::int32_t count = 0;
  RepairFile(folder.path() + kSeparator, "m.eml", count, options);
  // A dry run still reports the message it would repair, by its full path.
  EXPECT_EQ(reported, std::vector<std::string>{path});
  EXPECT_EQ(ReadBytes(path), bytes);

  // The same call on a message that grants no write must now throw, although a dry run would not
  // have written to it: the refusal is found without a write being tried.
  testing::MakeReadOnly(path);
  EXPECT_THROW(RepairFile(folder.path() + kSeparator, "m.eml", count, options), IoError);
}

}  // namespace
}  // namespace emldatefix
