// The errors a run can end with. Each carries the message the user sees (UTF-8); an I/O error also
// carries the host's error number, already mapped onto the program's numbers (2, 3, 4, 5, 100,
// ...).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace emldatefix {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IoError : public Error {
 public:
  explicit IoError(int number);
  int number() const { return number_; }

 private:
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

// The message of an I/O error with this number.
std::string IoErrorMessage(int number);

// The text of the error box for an error message: a full stop is added when the message's last byte
// sorts above "." (a letter, a digit or a Japanese character), not after ")", "." or a space.
std::string ErrorBoxText(std::string_view message);

}  // namespace emldatefix
