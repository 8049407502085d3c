/*
 * Takes one message through a Run of its own: Examine may leave the rewritten file waiting, and
 * Finish puts it in place, since Run's destructor discards whatever still waits.
 */
#include "repair_file.h"

namespace emldatefix {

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
  run.Examine(*opened, {name, FolderEntry::Type::kUnknown}, {folder, folder.size(), name});
  run.Finish();
}

}  // namespace emldatefix
