// What emldatefix-cli prints: lines on its two output streams, paths as each stream shows them,
// error lines, and a progress line on a terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "emldatefix/repair_folder.h"

namespace emldatefix::cli {

class Output {
 public:
  Output();

  // Writes `text` (and a newline) and flushes; false when that failed. The first failure on
  // standard output is kept. A progress line is erased first when the stream is a terminal.
  bool Text(std::FILE* stream, std::string_view text);
  bool Line(std::FILE* stream, std::string_view text);

  // Whether `stream` is a terminal (on Windows, a console).
  bool OnTerminal(std::FILE* stream) const {
    return stream == stderr ? err_is_terminal_ : out_is_terminal_;
  }

  // A path as `stream` shows it: quoted and escaped the way GNU ls does on a terminal, its bytes
  // as they are anywhere else (and on a Windows console).
  std::string Shown(std::FILE* stream, std::string_view path) const;

  // "emldatefix-cli: <path>: <message>" on standard error, the message with its full stop; without
  // the path when it is empty.
  void Error(std::string_view path, std::string_view message);

  // From now on, when standard error is a terminal: once the run has lasted half a second, each
  // call of Progress rewrites one line there (at most ten times a second).
  void StartProgress();
  void Progress(const emldatefix::Progress& progress);
  // Takes the progress line away, if one is shown.
  void EraseProgress();

  // The host's error number of the first failed write of standard output, or 0.
  int failure() const { return failure_; }

 private:
  // Writes `text` to `stream`; the host's error number of a failure, or 0.
  int Write(std::FILE* stream, std::string_view text);

  int failure_ = 0;
  bool out_is_terminal_;
  bool err_is_terminal_;
  std::optional<ProgressPace> progress_;  // while the progress line may be shown
  bool progress_shown_ = false;
};

}  // namespace emldatefix::cli
