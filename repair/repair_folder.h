// One run over one folder, and the texts every front end shows the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repair_file.h"

namespace emldatefix {

// How many rewritten files may still be flushing to disk, each holding its new file open, while the
// run goes on with the next ones.
inline constexpr std::size_t kFlushesInFlight = 4;

// Whether an entry name is one the run examines: it ends in ".eml", in any letter case.
bool IsMessageName(std::string_view name);

// The names of a folder listing that the run examines, in the order it examines them (byte-wise).
std::vector<std::string> MessageNames(std::vector<std::string> entries);

// `folder` with exactly one separator at its end.
std::string WithFinalSeparator(std::string folder);

// Repairs every message of `folder`; returns how many files were rewritten. The folder is listed
// once, before any file is examined. The first error ends the run and is raised; files repaired
// before it stay repaired. An empty path names no folder: nothing is examined.
std::int32_t RepairFolder(const std::string& folder, const RunOptions& options = {});

// "<count>個のファイルを修正しました."
std::string ReportText(std::int32_t count);

// The program's title from the path of its executable: the file name, cut at its first ".", every
// byte after the first in lower case ("EMLDATEFIX.EXE" gives "Emldatefix").
std::string ApplicationTitle(std::string_view executable_path);

}  // namespace emldatefix
