// One run over one folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message.h"
#include "paths.h"
#include "run.h"

namespace emldatefix {

// The entries of a folder listing that the run examines, in the order it examines them (byte-wise
// by name).
std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries);

// Repairs every message of `folder`; returns how many files were rewritten. The folder is listed
// once, before any file is examined. The first error ends the run and is raised; files repaired
// before it stay repaired. An empty path names no folder, and a folder that does not exist holds
// nothing (unless the options require it): nothing is examined. A backup folder that overlaps the
// folder is refused (OverlapError) before anything is examined.
std::int32_t RepairFolder(const std::string& folder, const RunOptions& options = {});

}  // namespace emldatefix
