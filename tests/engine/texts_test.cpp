#include <gtest/gtest.h>

#include "repair/errors.h"
#include "repair/repair_folder.h"

namespace emldatefix {
namespace {

TEST(ReportText, IsTheCountInDecimalThenTheSentence) {
  EXPECT_EQ(ReportText(0), "0個のファイルを修正しました.");
  EXPECT_EQ(ReportText(3), "3個のファイルを修正しました.");
  EXPECT_EQ(ReportText(1000000), "1000000個のファイルを修正しました.");
}

TEST(ErrorBoxText, AddsAFullStopAfterAByteAboveIt) {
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

TEST(IoErrorMessage, FollowsTheNumber) {
  const std::pair<int, std::string> cases[] = {
      {2, "ファイルが見つかりません"},
      {3, "不正なファイル名です"},
      {4, "オープンしたファイルが多すぎます"},
      {5, "ファイルへのアクセスが拒否されました"},
      {100, "ファイルの末尾以降を読み込みました"},
      {101, "ディスクがいっぱいです"},
      {106, "入力値が数値ではありません"},
      {32, "I/O エラー (32)"},
      {112, "I/O エラー (112)"},
  };
  for (const auto& [number, message] : cases) {
    EXPECT_EQ(IoErrorMessage(number), message);
    EXPECT_EQ(IoError(number).what(), message);
  }
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDot) {
  const std::string sep(1, kPathSeparator);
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
