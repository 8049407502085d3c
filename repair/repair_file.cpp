#include "repair_file.h"

#include "run.h"

namespace emldatefix {

namespace {

constexpr std::size_t kYearSpan = 7;  // from the century digits to the colon after the hour

}  // namespace

bool CenturyNeedsRepair(std::string_view before_colon) {
  if (before_colon.size() < kYearSpan) return false;
  const std::string_view year = before_colon.substr(before_colon.size() - kYearSpan, 4);
  // std::string_view compares as unsigned bytes (char_traits<char>::lt), as the rule asks.
  return year.substr(0, 2) == "20" && year.substr(2, 2) >= "80";
}

bool RepairDateLine(std::string& line) {
  const std::string_view prefix = kHeaderPrefixes[kDateLine];
  if (!line.starts_with(prefix)) return false;
  const std::size_t colon = line.find(':', prefix.size());
  if (colon == std::string::npos) return false;
  const std::string_view before(line.data() + prefix.size(), colon - prefix.size());
  if (!CenturyNeedsRepair(before)) return false;
  line[colon - kYearSpan] = '1';
  line[colon - kYearSpan + 1] = '9';
  return true;
}

void RepairFile(const std::string& folder, const std::string& name, std::int32_t& RepairedCount,
                const RunOptions& options) {
  Run run(RepairedCount, options);
  const std::unique_ptr<Folder> opened = run.host().OpenFolder(folder);
  if (!opened) {
    // The file's folder is gone.
    IoError error(ErrorKind::kInvalidFileName, 0);
    error.set_path(folder + name);
    throw error;
  }
  run.Examine(*opened, {name, FolderEntry::Type::kUnknown}, folder + name, name);
  run.Finish();
}

}  // namespace emldatefix
