// A host that behaves like the system's, watches what the engine asks of it and fails on purpose.
// It works the same over either host, so that one test drives the engine's policy on both.
//
// What it watches: every primitive the engine asks for, as a line "<primitive> <where>", the where
// being a folder's path as the test opened it ("<path>", "<path>/<name>" below it, "<path>/.."
// above it) or a file's path in such a folder: "list", "open", "status", "subfolder", "parent",
// "make" (a sub-folder made or opened), "new" (a replacement's new file), "replace", "link",
// "copy" (a copy's new file), "copy-flush", "copy-name", "remove", "flush" (a folder's names).
//
// What it fails: the primitive whose line holds a chosen text (`failures`); hard links, refused as
// between two file systems (`no_links`); the write that would take a new file's content past
// `fail_after_bytes`, or the commit (of every file, or of the one replacing `fail_commit_name`);
// the first `healthy_replacements` replacements of a run do not fail. And it changes things on
// purpose: `before` runs just before each primitive, with its line, and just before a message
// file is closed ("close", with the file's path); `after` just after some of them.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emldatefix/errors.h"
#include "host/host.h"

namespace emldatefix::testing {

class FaultyHost : public Host {
 public:
  struct Failure {
    std::string line;  // a primitive whose line holds this fails
    IoError error;
    int nth = 0;  // which of the matching ones fails, counted from 1; 0: every one
    int seen = 0;
  };
  std::vector<Failure> failures;
  bool no_links = false;
  // Whether its files' first reads say that they are in memory (a run works ahead only where the
  // test asks it to), or that the host cannot tell, as Windows' (nothing read then).
  bool cannot_tell = false;
  std::function<void(const std::string& line)> before;
  // Runs just after a message file was opened ("open", with its path), its first read was made
  // ("first-read"), a folder was opened below or above another ("subfolder", "parent") or listed
  // ("list"), with the same line, and after a replacement's new file was flushed ("flushed", with
  // its folder's path).
  std::function<void(const std::string& line)> after;

  std::size_t fail_after_bytes = std::numeric_limits<std::size_t>::max();
  bool fail_commit = false;
  std::string fail_commit_name;
  IoError error{ErrorKind::kDiskFull, 28};  // what those failures raise
  int healthy_replacements = 0;
  int replacements_started = 0;
  std::function<void(const std::string& name)> before_commit;

  // Folders shown where they are not, by the paths the test opens them by: a folder mounted at
  // another path (`mounts`: the mount point's path, the mounted folder's), and a folder whose ".."
  // leads elsewhere, as it does once the folder has moved (`parents`: the folder's path, where its
  // ".." leads). Without mount rights, and on systems that keep a folder in use from moving.
  std::map<std::string, std::string> mounts;
  std::map<std::string, std::string> parents;

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override;
  bool ReplacesOpenFiles() const override { return SystemHost().ReplacesOpenFiles(); }

  std::vector<std::string> Log() const;
  // Where in the log the first line that starts with `prefix` stands (from `from` on); the log's
  // size where none does.
  std::size_t Find(const std::string& prefix, std::size_t from = 0) const;

  // Logs the line and runs `before`; raises the failure chosen for it.
  void Enter(const std::string& line);
  // Runs `after`, and returns `result`.
  template <class Result>
  Result Left(const std::string& line, Result result) {
    if (after) after(line);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace emldatefix::testing
