#include "repair_folder.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace emldatefix {

namespace {

// Rewritten files whose flush has started and that still wait to replace their originals. Each file
// replaces its original only once its own content is durable, in the order the run wrote them; a
// file counts, and is reported, only once it has replaced its original. The first failure is
// raised at once, and the files after it are discarded, never put in place.
class PendingCommits {
 public:
  PendingCommits(std::int32_t& RepairedCount, const RunOptions& options)
      : count_(RepairedCount), options_(options) {}

  void Add(std::unique_ptr<OutputFile> file, std::string path) {
    file->StartCommit();
    pending_.push_back({std::move(file), std::move(path)});
    if (pending_.size() > kFlushesInFlight) CommitFirst();
  }

  void CommitAll() {
    while (!pending_.empty()) CommitFirst();
  }

 private:
  struct Pending {
    std::unique_ptr<OutputFile> file;
    std::string path;
  };

  void CommitFirst() {
    const Pending first = std::move(pending_.front());
    pending_.pop_front();
    first.file->Commit();
    ++count_;
    if (options_.on_repaired) options_.on_repaired(first.path);
  }

  std::int32_t& count_;
  const RunOptions& options_;
  std::deque<Pending> pending_;
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsMessageName(std::string_view name) {
  constexpr std::string_view kEnding = ".eml";
  if (name.size() < kEnding.size()) return false;
  return std::equal(kEnding.begin(), kEnding.end(), name.end() - kEnding.size(),
                    [](char want, char have) { return want == AsciiLower(have); });
}

std::vector<std::string> MessageNames(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& name) { return !IsMessageName(name); });
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string WithFinalSeparator(std::string folder) {
  // The separator is ASCII and never part of a multi-byte UTF-8 character, so the last byte tells.
  if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

std::int32_t RepairFolder(const std::string& folder, const RunOptions& options) {
  std::int32_t RepairedCount = 0;
  if (folder.empty()) return RepairedCount;
  Host& host = options.host ? *options.host : SystemHost();
  const std::string prefix = WithFinalSeparator(folder);
  const std::vector<std::string> names = MessageNames(host.ListFolder(prefix));
  if (options.dry_run) {
    for (const std::string& name : names) RepairFile(prefix, name, RepairedCount, options);
    return RepairedCount;
  }
  // As RepairFile, but the flush of each rewritten file overlaps the work on the next files.
  PendingCommits pending(RepairedCount, options);
  std::string path = prefix;
  for (const std::string& name : names) {
    path.resize(prefix.size());
    path += name;
    std::unique_ptr<OutputFile> file;
    try {
      file = WriteRepair(path, host);
    } catch (...) {
      // The files before this one are repaired first, unless one of them fails first.
      pending.CommitAll();
      throw;
    }
    if (file) pending.Add(std::move(file), path);
  }
  pending.CommitAll();
  return RepairedCount;
}

std::string ReportText(std::int32_t count) {
  return std::to_string(count) + "個のファイルを修正しました.";
}

std::string ApplicationTitle(std::string_view executable_path) {
  std::string_view name = executable_path.substr(executable_path.find_last_of(kPathSeparator) + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  if (!title.empty()) std::transform(title.begin() + 1, title.end(), title.begin() + 1, AsciiLower);
  return title;
}

}  // namespace emldatefix
