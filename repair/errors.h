// The errors a run can end with. Each carries the message the user sees (UTF-8). An I/O error
// carries its kind, which chooses the message, and the host's own error number (an errno value on
// POSIX systems, a GetLastError value on Windows), which the message shows when no kind fits.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace emldatefix {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // The file or folder the error concerns, as the run names it to its user; empty until the run
  // knows it.
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
};

enum class ErrorKind {
  kFileNotFound,      // "ファイルが見つかりません"
  kInvalidFileName,   // "不正なファイル名です": the folder is missing
  kTooManyOpenFiles,  // "オープンしたファイルが多すぎます"
  kAccessDenied,      // "ファイルへのアクセスが拒否されました"
  kReadPastEnd,       // "ファイルの末尾以降を読み込みました"
  kDiskFull,          // "ディスクがいっぱいです"
  kNotANumber,        // "入力値が数値ではありません"
  kOther,             // "I/O エラー (N)", N the host's number
};

class IoError : public Error {
 public:
  IoError(ErrorKind kind, int number);
  ErrorKind kind() const { return kind_; }
  int number() const { return number_; }

 private:
  ErrorKind kind_;
  int number_;
};

// Raised when a line the header test needs is not in the file.
class ListIndexError : public Error {
 public:
  explicit ListIndexError(long long index);
  long long index() const { return index_; }

 private:
  long long index_;
};

// Raised when a run was asked to stop: the files replaced before it stay replaced, the others are
// as they were. Not an error to show: the face ends as its user asked.
class RunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the run was stopped"; }
};

// The message of an I/O error of this kind and number.
std::string IoErrorMessage(ErrorKind kind, int number);

}  // namespace emldatefix
