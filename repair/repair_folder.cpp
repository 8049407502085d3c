#include "repair_folder.h"

#include <algorithm>

#include "run.h"

namespace emldatefix {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte-wise by name.
bool ByName(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

// Runs a step on the folder `path` names. Its error ends the run, also one that keeps going:
// the files before it are replaced first.
template <class Step>
auto OnFolder(Run& run, const std::string& path, Step step) {
  try {
    return step();
  } catch (Error& error) {
    error.set_path(path);
    run.Finish();
    throw;
  }
}

}  // namespace

bool IsMessageName(std::string_view name) {
  constexpr std::string_view kEnding = ".eml";
  if (name.size() < kEnding.size()) return false;
  return std::equal(kEnding.begin(), kEnding.end(), name.end() - kEnding.size(),
                    [](char want, char have) { return want == AsciiLower(have); });
}

std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries) {
  std::erase_if(entries, [](const FolderEntry& entry) { return !IsMessageName(entry.name); });
  std::sort(entries.begin(), entries.end(), ByName);
  return entries;
}

std::string WithFinalSeparator(std::string folder) {
  // The separator is ASCII and never part of a multi-byte UTF-8 character, so the last byte tells.
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

namespace {

// Examines the messages of `folder`, then, in a recursive run, its sub-folders. `path` names the
// folder to the user and ends in the separator; `relative` is its path below the run's folder.
void RepairTree(Run& run, Folder& folder, const std::string& path, const std::string& relative,
                const RunOptions& options) {
  std::vector<FolderEntry> entries = OnFolder(run, path, [&] { return folder.List(); });
  const std::vector<FolderEntry> messages = MessageEntries(entries);
  run.Found(messages.size());
  for (const FolderEntry& entry : messages) {
    run.Examine(folder, entry, path + entry.name, relative + entry.name);
  }
  if (!options.recursive) return;
  std::erase_if(entries, [](const FolderEntry& entry) {
    return entry.type != FolderEntry::Type::kFolder && entry.type != FolderEntry::Type::kUnknown;
  });
  std::sort(entries.begin(), entries.end(), ByName);
  for (const FolderEntry& entry : entries) {
    const std::string sub_path = path + entry.name + kPathSeparator;
    const std::unique_ptr<Folder> sub =
        OnFolder(run, sub_path, [&] { return folder.OpenSubfolder(entry.name); });
    if (sub) RepairTree(run, *sub, sub_path, relative + entry.name + kPathSeparator, options);
  }
}

}  // namespace

std::int32_t RepairFolder(const std::string& folder, const RunOptions& options) {
  std::int32_t RepairedCount = 0;
  if (folder.empty() && !options.require_folder) return RepairedCount;
  Run run(RepairedCount, options);
  const std::string prefix = WithFinalSeparator(folder);
  std::unique_ptr<Folder> opened;
  try {
    opened = folder.empty() ? nullptr : run.host().OpenFolder(folder);
    if (!opened && options.require_folder) throw IoError(ErrorKind::kInvalidFileName, 0);
  } catch (Error& error) {
    error.set_path(folder);
    throw;
  }
  if (!opened) return RepairedCount;
  RepairTree(run, *opened, prefix, "", options);
  run.Finish();
  return RepairedCount;
}

}  // namespace emldatefix
