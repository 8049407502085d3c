/*
 * Turns error numbers into the UTF-8 message while the exception is constructed, so what() holds
 * the finished text and the number is kept beside it.
 */
#include "errors.h"

namespace emldatefix {

namespace {

std::string WithNumber(std::string_view format, long long number) {
  std::string text(format);
  // `format` must hold "%d": without it find() gives npos and replace() throws std::out_of_range.
  text.replace(text.find("%d"), 2, std::to_string(number));
  return text;
}

}  // namespace

std::string IoErrorMessage(int number) {
  switch (number) {
    case 2:
      return "ファイルが見つかりません";
    case 3:
      return "不正なファイル名です";
    case 4:
      return "オープンしたファイルが多すぎます";
    case 5:
      return "ファイルへのアクセスが拒否されました";
    case 100:
      return "ファイルの末尾以降を読み込みました";
    case 101:
      return "ディスクがいっぱいです";
    case 106:
      return "入力値が数値ではありません";
    default:
      // The number stays visible: 32 gives "I/O エラー (32)".
      return WithNumber("I/O エラー (%d)", number);
  }
}

IoError::IoError(int number) : Error(IoErrorMessage(number)), number_(number) {}

ListIndexError::ListIndexError(long long index)
    : Error(WithNumber("リストのインデックスが範囲を超えています (%d)", index)), index_(index) {}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // The cast makes UTF-8 bytes compare above '.', so Japanese text gets a stop even where char is
  // signed; a final ')' (0x29) or '.' (0x2e) gets none.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace emldatefix
