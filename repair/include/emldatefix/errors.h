// The errors a run can end with. Each carries the message the user sees (UTF-8). An I/O error
// carries its kind, which chooses the message, and the host's own error number (an errno value on
// POSIX systems, a GetLastError value on Windows), which the message shows when no kind fits.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace emldatefix {

// What an error of a run concerns: a message file, a folder (the run's own, or one below it in a
// recursive run), or the backup folder given for the run, which overlaps its folder.
enum class ErrorSubject { kFile, kFolder, kOverlap };

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // The file or folder the error concerns, as the run names it to its user (a folder's path ends
  // in the separator); empty until the run knows it.
  const std::string& path() const { return path_; }
  ErrorSubject subject() const { return subject_; }
  void set_path(std::string path, ErrorSubject subject = ErrorSubject::kFile) {
    path_ = std::move(path);
    subject_ = subject;
  }

 private:
  std::string path_;
  ErrorSubject subject_ = ErrorSubject::kFile;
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

// How a backup folder lies to the folder a run repairs.
enum class Overlap {
  kNone,
  kSame,                // one folder, whatever paths lead to it
  kBackupInsideFolder,  // the backup folder is below the folder, or would be made there
  kFolderInsideBackup,  // the folder is below the backup folder, or a backup would land in it
};

// Raised by a run whose backup folder overlaps its folder, before it changes anything.
class OverlapError : public Error {
 public:
  explicit OverlapError(Overlap overlap);
  Overlap overlap() const { return overlap_; }

 private:
  Overlap overlap_;
};

// The message of an I/O error of this kind and number.
std::string IoErrorMessage(ErrorKind kind, int number);

// The error for a number of the system's own (an errno value on POSIX systems, a GetLastError
// value on Windows), by the host's one mapping.
IoError SystemError(int number);

}  // namespace emldatefix
