#include "repair_folder.h"

#include <algorithm>

#include "run.h"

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

std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries) {
  std::erase_if(entries, [](const FolderEntry& entry) { return !IsMessageName(entry.name); });
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

std::string WithFinalSeparator(std::string folder) {
  // The separator is ASCII and never part of a multi-byte UTF-8 character, so the last byte tells.
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

std::int32_t RepairFolder(const std::string& folder, const RunOptions& options) {
  std::int32_t RepairedCount = 0;
  if (folder.empty() && !options.require_folder) return RepairedCount;
  Run run(RepairedCount, options);
  const std::unique_ptr<Folder> opened = folder.empty() ? nullptr : run.host().OpenFolder(folder);
  if (!opened) {
    if (options.require_folder) throw IoError(ErrorKind::kInvalidFileName, 0);
    return RepairedCount;
  }
  const std::string prefix = WithFinalSeparator(folder);
  std::string path = prefix;
  for (const FolderEntry& entry : MessageEntries(opened->List())) {
    path.resize(prefix.size());
    path += entry.name;
    run.Examine(*opened, entry, path);
  }
  run.Finish();
  return RepairedCount;
}

}  // namespace emldatefix
