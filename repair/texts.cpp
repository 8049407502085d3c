/*
 * Builds the report, progress, error and title texts as plain strings, with no line end added.
 */
#include "emldatefix/texts.h"

#include <algorithm>

#include "host/host.h"

namespace emldatefix {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ReportText(std::int32_t count) {
  return std::to_string(count) + "個のファイルを修正しました.";
}

std::string ProgressText(std::int64_t examined, std::int64_t total) {
  return std::to_string(total) + "個のファイルのうち" + std::to_string(examined) + "個を調べました";
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Through the cast, UTF-8 bytes from 0x80 up compare above '.', so Japanese text gets a full
  // stop; text ending in '.', ')' or '!' does not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string ApplicationTitle(std::string_view executable_path) {
  // Without a separator, npos + 1 wraps to 0 and the whole path is kept.
  std::string_view name = executable_path.substr(executable_path.find_last_of(kPathSeparator) + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  // "FIXMAIL.exe" gives "Fixmail"; the first character keeps its case.
  if (!title.empty()) std::transform(title.begin() + 1, title.end(), title.begin() + 1, AsciiLower);
  return title;
}

}  // namespace emldatefix
