// The run taken apart, for the tests: one message examined on its own, the entries a folder run
// examines and their order, and the Date rule on a whole line. A run one file at a time made of
// these is what every folder run must give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "run/run.h"

namespace emldatefix::testing {

// Examines the message `folder` + `name` (`folder` ends in the separator) and, when its Date needs
// repair, rewrites it and adds one to RepairedCount. Raises IoError or ListIndexError; the file is
// then as it was.
void RepairFile(const std::string& folder, const std::string& name, std::int32_t& RepairedCount,
                const EngineOptions& options = {});

// The entries of a folder listing that a folder run examines, in the order it examines them
// (byte-wise by name).
std::vector<FolderEntry> MessageEntries(std::vector<FolderEntry> entries);

// Repairs a whole Date line ("Date:" and what follows): "20" becomes "19" where the rule says so.
// Returns whether the line changed.
bool RepairDateLine(std::string& line);

}  // namespace emldatefix::testing
