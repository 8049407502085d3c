// The calls by which a host reads, lists and opens the messages of a folder, keeps their originals
// and puts a repaired message in its original's place, in terms both hosts share, over the seam
// of the host the tests run on (TestCalls on POSIX, Win32TestCalls on Windows): a test written
// once fails any of them on purpose, with the host's own error number, or changes the folder just
// before one, and reads the order in which they were made.
//
// The calls:
//   - "open-folder" (a folder opened to be held: the run's, a sub-folder, a backup folder),
//     "list" (each step of a folder's listing: on Windows its first call too), "open" (a message
//     opened to be read), "read" (from it);
//   - "create" (a new file, .emldatefix-XXXXXX), "write" (into it), "set-times" (of a copy that
//     keeps its original's times), "flush" (it, before it replaces its original or takes its
//     name), "close" (any file's; a new file's is the last to hear of a failed write);
//   - "check" (the look at the message's name that binds the replacement to the file that was
//     read), "replace" (the original by the new file), "remove" (a file, such as a dropped new
//     file; on Windows its handle's disposal and the deletion by name that follows a failed one are
//     one removal), "folder-flush" (a folder's names);
//   - for backups: "make-folder", "link" (a hard link of an original), "name" (a flushed copy
//     taking the name no file has).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace emldatefix::testing {

class CommitCalls {
 public:
  struct Failure {
    std::string call;       // "create", "write", "flush", "check", "replace", ...
    int error;              // the host's own number: an errno value, a GetLastError value
    int nth = 1;            // which of the matching calls fails, counted from 1; 0: every one
    std::string name = {};  // only calls on a file (or folder) of this name match; "": every one
    int seen = 0;
  };
  // Set before the run.
  std::vector<Failure> failures;
  // Decides, besides `failures`, whether a call fails: its error, or 0. Called with the call's
  // name and the name of its file, as `before` is.
  std::function<int(const std::string& call, const std::string& name)> fail;
  // Runs just before each call, with its name and the name of its file (the original's for
  // "replace" and "link", the name taken for "name"); from several threads at once (messages are
  // opened and read ahead, and flushed, on threads of their own).
  std::function<void(const std::string& call, const std::string& name)> before;

  virtual ~CommitCalls() = default;
  // The system's host, making its calls through this seam.
  virtual Host& host() = 0;

  // "<call> <name>" for every one of these calls made, in order (failed ones included);
  // "replace <name> <new file>" for a replacement, "link <original> <backup>" for a link,
  // "name <name> <copy>" for a copy's naming.
  std::vector<std::string> Log() const;

 protected:
  // Logs the call and runs `before`; the error it is to fail with, or 0.
  int Enter(const std::string& call, const std::string& name, const std::string& other = "");

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Over the seam of the host the tests run on.
std::unique_ptr<CommitCalls> MakeCommitCalls();

// Whether `name` is a new file's (".emldatefix-XXXXXX").
bool IsNewFile(const std::string& name);

// The two names of a seam's call on two files ("<from> <to>").
std::pair<std::string, std::string> SplitNames(const std::string& names);

}  // namespace emldatefix::testing
