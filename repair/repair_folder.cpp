#include "repair_folder.h"

#include <algorithm>

namespace emldatefix {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsMessageName(std::string_view name) {
  constexpr std::string_view kEnding = ".eml";
  if (name.size() < kEnding.size()) return false;
  return std::equal(kEnding.begin(), kEnding.end(), name.end() - kEnding.size(),
                    [](char want, char have) { return want == AsciiLower(have); });
}

std::vector<std::string> MessageNames(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& name) { return !IsMessageName(name); });
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string WithFinalSeparator(std::string folder) {
  // The separator is ASCII and never part of a multi-byte UTF-8 character, so the last byte tells.
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

std::int32_t RepairFolder(const std::string& folder, const RunOptions& options) {
  std::int32_t RepairedCount = 0;
  if (folder.empty()) return RepairedCount;
  Host& host = options.host ? *options.host : SystemHost();
  const std::string prefix = WithFinalSeparator(folder);
  for (const std::string& name : MessageNames(host.ListFolder(prefix))) {
    RepairFile(prefix, name, RepairedCount, options);
  }
  return RepairedCount;
}

std::string ReportText(std::int32_t count) {
  return std::to_string(count) + "個のファイルを修正しました.";
}

std::string ApplicationTitle(std::string_view executable_path) {
  std::string_view name = executable_path.substr(executable_path.find_last_of(kPathSeparator) + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  if (!title.empty()) std::transform(title.begin() + 1, title.end(), title.begin() + 1, AsciiLower);
  return title;
}

}  // namespace emldatefix
