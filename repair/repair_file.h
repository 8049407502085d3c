// Deciding whether a message needs its Date century repaired, and repairing it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host.h"

namespace emldatefix {

// The headers the first four lines must start with, in this order, letter case significant.
inline constexpr std::string_view kHeaderPrefixes[] = {"From:", "Subject:", "Date:", "Message-Id:"};
inline constexpr std::size_t kDateLine = 2;

// The Date rule on the text after "Date:": when its first colon stands at 0-based index c >= 7 (the
// colon after the hour, in the usual form), the bytes at c-7 and c-6 are the century and must read
// "20", and the bytes at c-5 and c-4 must not sort below "80". `before_colon` is what stands before
// that colon, or at least its last seven bytes.
bool CenturyNeedsRepair(std::string_view before_colon);

// Repairs a whole Date line ("Date:" and what follows): "20" becomes "19" where the rule above
// says so. Returns whether the line changed.
bool RepairDateLine(std::string& line);

// How far a run has come.
struct Progress {
  std::int64_t examined = 0;  // messages examined so far, repaired, left alone or failed
  std::int64_t total = 0;     // messages found so far (in a walk down a tree, more come)
  std::int64_t repaired = 0;  // messages that have replaced their originals so far
};

struct RunOptions {
  Host* host = nullptr;  // the system's host when null
  // Change nothing; only report which files a run would repair, and fail where it would fail.
  bool dry_run = false;
  // A folder that does not exist is an error ("invalid file name") rather than a folder with
  // nothing to repair.
  bool require_folder = false;
  // The folder and every folder below it, each examined as a folder run examines one, the files
  // of a folder before its sub-folders, sub-folders in byte-wise order. Links to folders are not
  // followed.
  bool recursive = false;
  // An error in one file is handed to on_failed and the run goes on with the next file. An error
  // of a folder (it cannot be listed) still ends the run.
  bool keep_going = false;
  // Where the originals are kept ("": nowhere): before a message is replaced, its original takes
  // the same path below this folder as it has below the folder of the run, folders made as needed.
  std::string backup_folder;
  // Asked before each file: when it says so, the run ends there with RunStopped. The files whose
  // replacement is already on disk are put in place and counted first; the others are discarded.
  std::function<bool()> stop_requested;
  // Called with the path of each file once it is repaired (or, in a dry run, would be).
  std::function<void(const std::string& path)> on_repaired;
  // With keep_going: called for each file that failed, the error naming it.
  std::function<void(const Error& error)> on_failed;
  // Called after each message examined.
  std::function<void(const Progress& progress)> on_progress;
};

// Examines the message `folder` + `name` (`folder` ends in the separator) and, when its Date needs
// repair, rewrites it and adds one to RepairedCount. Raises IoError or ListIndexError; the file is
// then as it was.
void RepairFile(const std::string& folder, const std::string& name, std::int32_t& RepairedCount,
                const RunOptions& options = {});

}  // namespace emldatefix
