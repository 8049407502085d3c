/*
 * Builds the texts that the error types carry: each constructor hands its finished message to the
 * Error base and keeps the raw values beside it.
 */
#include "emldatefix/errors.h"

namespace emldatefix {

namespace {

// The format must contain "%d": without it, find gives npos and replace throws std::out_of_range.
std::string WithNumber(std::string_view format, long long number) {
  std::string text(format);
  text.replace(text.find("%d"), 2, std::to_string(number));
  return text;
}

}  // namespace

std::string IoErrorMessage(ErrorKind kind, int number) {
  switch (kind) {
    case ErrorKind::kFileNotFound:
      return "ファイルが見つかりません";
    case ErrorKind::kInvalidFileName:
      return "不正なファイル名です";
    case ErrorKind::kTooManyOpenFiles:
      return "オープンしたファイルが多すぎます";
    case ErrorKind::kAccessDenied:
      return "ファイルへのアクセスが拒否されました";
    case ErrorKind::kReadPastEnd:
      return "ファイルの末尾以降を読み込みました";
    case ErrorKind::kDiskFull:
      return "ディスクがいっぱいです";
    case ErrorKind::kNotANumber:
      return "入力値が数値ではありません";
    // Breaks out to the numbered text below, as does a value outside the enumerators; only there
    // does `number` show.
    case ErrorKind::kOther:
      break;
  }
  return WithNumber("I/O エラー (%d)", number);
}

IoError::IoError(ErrorKind kind, int number)
    : Error(IoErrorMessage(kind, number)), kind_(kind), number_(number) {}

OverlapError::OverlapError(Overlap overlap)
    : Error("the backup folder and the folder to repair overlap"), overlap_(overlap) {
  set_path("", ErrorSubject::kOverlap);
}

// ScanHeader passes a 0-based line, so a message that ends after two matching header lines gives
// "(2)".
ListIndexError::ListIndexError(long long index)
    : Error(WithNumber("リストのインデックスが範囲を超えています (%d)", index)), index_(index) {}

}  // namespace emldatefix
