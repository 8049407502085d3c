// Examining one message file, and repairing it when its Date needs it.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

namespace emldatefix {

// Examines the message `folder` + `name` (`folder` ends in the separator) and, when its Date needs
// repair, rewrites it and adds one to RepairedCount. Raises IoError or ListIndexError; the file is
// then as it was.
void RepairFile(const std::string& folder, const std::string& name, std::int32_t& RepairedCount,
                const RunOptions& options = {});

}  // namespace emldatefix
