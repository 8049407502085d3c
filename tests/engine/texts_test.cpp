/*
 * Pins the exact strings that ReportText, ErrorBoxText, SystemError and ApplicationTitle return.
 * Apart from the report test, each test runs a table of inputs and expected results through one
 * function, so a new case is a new row. The SystemError rows are picked at compile time because
 * Windows and POSIX number their errors differently. Its messages carry no final full stop; adding
 * one is left to ErrorBoxText.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "emldatefix/errors.h"
#include "host/host.h"
#include "emldatefix/texts.h"

namespace emldatefix {
namespace {

TEST(ReportText, IsTheCountInDecimalThenTheSentence) {
  EXPECT_EQ(ReportText(0), "0個のファイルを修正しました.");
  EXPECT_EQ(ReportText(3), "3個のファイルを修正しました.");
  // Large counts get no digit grouping.
  EXPECT_EQ(ReportText(1000000), "1000000個のファイルを修正しました.");
}

TEST(ErrorBoxText, AddsAFullStopAfterAByteAboveIt) {
  // The last byte decides, measured against the full stop, 0x2E: "/" (0x2F) and "9" (0x39) gain
  // one, "-" (0x2D), ")" (0x29) and a space (0x20) do not. Japanese text ends in a UTF-8 byte of
  // 0x80 or more, which is above 0x2E only if compared as unsigned.
  const std::pair<std::string, std::string> cases[] = {
      {"ファイルへのアクセスが拒否されました", "ファイルへのアクセスが拒否されました."},
      {"リストのインデックスが範囲を超えています (0)",
       "リストのインデックスが範囲を超えています (0)"},
      {"I/O エラー (32)", "I/O エラー (32)"},
      {"abc", "abc."},
      {"x9", "x9."},
      {"done.", "done."},
      {"trailing ", "trailing "},
      {"x-", "x-"},
      {"x/", "x/."},
      {"", ""},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

TEST(SystemError, GivesEachHostNumberItsMessage) {
  // Only the numbers of the host's own table have a text of their own; any other shows as a
  // number, whatever message that number has on another host.
  const std::pair<int, std::string> cases[] = {
#ifdef _WIN32
      {2, "ファイルが見つかりません"},
      {3, "不正なファイル名です"},
      {4, "オープンしたファイルが多すぎます"},
      {5, "ファイルへのアクセスが拒否されました"},
      {100, "ファイルの末尾以降を読み込みました"},
      {101, "ディスクがいっぱいです"},
      {106, "入力値が数値ではありません"},
      {32, "I/O エラー (32)"},
      {112, "I/O エラー (112)"},
#else
      {ENOENT, "ファイルが見つかりません"},
      {ENOTDIR, "不正なファイル名です"},
      {ENAMETOOLONG, "不正なファイル名です"},
      {EMFILE, "オープンしたファイルが多すぎます"},
      {ENFILE, "オープンしたファイルが多すぎます"},
      {EACCES, "ファイルへのアクセスが拒否されました"},
      {EPERM, "ファイルへのアクセスが拒否されました"},
      {EISDIR, "ファイルへのアクセスが拒否されました"},
      {EROFS, "ファイルへのアクセスが拒否されました"},
      {ETXTBSY, "ファイルへのアクセスが拒否されました"},
      {ENXIO, "ファイルへのアクセスが拒否されました"},
      {ENOSPC, "ディスクがいっぱいです"},
      {EDQUOT, "ディスクがいっぱいです"},
      {EIO, "I/O エラー (" + std::to_string(EIO) + ")"},
      {EFBIG, "I/O エラー (" + std::to_string(EFBIG) + ")"},
      {EINTR, "I/O エラー (" + std::to_string(EINTR) + ")"},
      // The numbers that have a message of their own on Windows.
      {2, "ファイルが見つかりません"},  // ENOENT on every POSIX system
      {3, "I/O エラー (3)"},
      {4, "I/O エラー (4)"},
      {5, "I/O エラー (5)"},
      {100, "I/O エラー (100)"},
      {101, "I/O エラー (101)"},
      {106, "I/O エラー (106)"},
#endif
  };
  for (const auto& [number, message] : cases) {
    const IoError error = SystemError(number);
    EXPECT_EQ(error.what(), message) << number;
    // Several numbers can share one text, as EACCES and EPERM do, so the message alone would not
    // show that the number was kept.
    EXPECT_EQ(error.number(), number);
  }
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDot) {
  const std::string sep(1, kPathSeparator);
  // Folders go first, so the dot in "My.Tools" cuts nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"emldatefix", "emldatefix"},
      {"EMLDATEFIX.EXE", "Emldatefix"},
      {"REPAIR.TOOL.EXE", "Repair"},
      {sep + "usr" + sep + "bin" + sep + "emldatefix", "emldatefix"},
      {sep + "opt" + sep + "My.Tools" + sep + "EmlDateFix.exe", "Emldatefix"},
      {".hidden", ""},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitle(path), title) << path;
}

}  // namespace
}  // namespace emldatefix
