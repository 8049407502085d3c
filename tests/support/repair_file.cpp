/*
 * Drives the engine's own steps for a single message, a single listing or a single Date line.
 */
#include "support/repair_file.h"

#include <algorithm>

#include "text/message.h"

namespace emldatefix::testing {

void RepairFile(const std::string& folder, const std::string& name, std::int32_t& RepairedCount,
                const EngineOptions& options) {
  Run run(options);
  const std::unique_ptr<Folder> opened = run.host().OpenFolder(folder);
  if (!opened) {
    // The file's folder is gone.
    IoError error(ErrorKind::kInvalidFileName, 0);
    error.set_path(folder + name);
    throw error;
  }
  run.Examine(*opened, {name, FolderEntry::Type::kUnknown}, {folder, folder.size(), name});
  run.Finish();
  // Added last, so an error thrown by an earlier step leaves the caller's count as it was.
  RepairedCount += static_cast<std::int32_t>(run.progress().repaired);
}

std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries) {
  std::erase_if(entries, [](const FolderEntry& entry) { return !IsMessageName(entry.name); });
  std::sort(entries.begin(), entries.end(), ByName);
  return entries;
}

bool RepairDateLine(std::string& line) {
  const std::string_view prefix = kHeaderPrefixes[kDateLine];
  if (!line.starts_with(prefix)) return false;
  const std::size_t colon = line.find(':', prefix.size());
  if (colon == std::string::npos) return false;
  // The rule looks at the seven bytes before the colon: the century is their first two.
  const std::string_view before(line.data() + prefix.size(), colon - prefix.size());
  if (!CenturyNeedsRepair(before)) return false;
  // In "Date: Thu, 01 Jan 2098 12:34:56 +0900" the first colon after the prefix follows the hour,
  // and the seven bytes before it are "2098 12". So colon - 7 and colon - 6 hold "20", and the
  // year becomes 1998.
  line[colon - 7] = '1';
  line[colon - 6] = '9';
  return true;
}

}  // namespace emldatefix::testing
