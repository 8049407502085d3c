#include "run.h"

#include <algorithm>
#include <optional>

#include "repair_folder.h"
#include "text_lines.h"

namespace emldatefix {

namespace {

constexpr std::size_t kYearSpan = 7;  // from the century digits to the colon after the hour

// Follows the Date line piece by piece: the bytes after "Date:" up to the first colon, keeping only
// the last seven of them.
class DateScan {
 public:
  void Feed(std::string_view piece) {
    for (char c : piece) {
      if (colon_index_) return;
      if (line_index_ >= kHeaderPrefixes[kDateLine].size()) {
        if (c == ':') {
          colon_index_ = line_index_;
          return;
        }
        window_[line_index_ % kYearSpan] = c;
      }
      ++line_index_;
    }
  }

  // Where in the line the century digits to repair stand, if the line needs repair.
  std::optional<std::size_t> CenturyIndex() const {
    if (!colon_index_) return std::nullopt;
    const std::size_t date_start = kHeaderPrefixes[kDateLine].size();
    if (*colon_index_ < date_start + kYearSpan) return std::nullopt;
    std::string before;
    for (std::size_t i = *colon_index_ - kYearSpan; i < *colon_index_; ++i) {
      before += window_[i % kYearSpan];
    }
    if (!CenturyNeedsRepair(before)) return std::nullopt;
    return *colon_index_ - kYearSpan;
  }

 private:
  std::size_t line_index_ = 0;
  std::optional<std::size_t> colon_index_;
  char window_[kYearSpan] = {};
};

// Reads the four header lines as far as the header test needs them. Returns where the century
// digits of the Date line stand when the message needs repair. Raises ListIndexError for a line
// the test reaches that the file does not have.
std::optional<std::size_t> ScanHeader(LineReader& reader) {
  DateScan date;
  for (std::size_t line = 0; line < std::size(kHeaderPrefixes); ++line) {
    const std::string_view prefix = kHeaderPrefixes[line];
    std::string head;  // the line's first bytes, as many as the prefix has
    std::span<char> piece;
    bool line_ends = false;
    bool prefix_known = false;
    do {
      if (!reader.Next(piece, line_ends)) throw ListIndexError(static_cast<long long>(line));
      if (!prefix_known) {
        head.append(piece.data(), std::min(piece.size(), prefix.size() - head.size()));
        if (head.size() == prefix.size() || line_ends) {
          if (head != prefix) return std::nullopt;
          prefix_known = true;
          // The last line's remainder is not needed for the decision.
          if (line + 1 == std::size(kHeaderPrefixes)) return date.CenturyIndex();
        }
      }
      if (line == kDateLine) date.Feed({piece.data(), piece.size()});
    } while (!line_ends);
  }
  return std::nullopt;  // not reached: the loop returns at the last line
}

// Writes the message anew with CR LF line ends, "19" at `century_index` of the Date line, and the
// bytes from a 0x1A on carried over unchanged. `check_stop` is called now and then on the way.
template <class CheckStop>
void WriteRepaired(LineReader& reader, std::size_t century_index, OutputFile& out,
                   CheckStop check_stop) {
  LineWriter writer(out);
  reader.Restart();
  std::size_t line = 0;
  std::size_t line_offset = 0;
  std::span<char> piece;
  bool line_ends = false;
  for (;;) {
    check_stop();
    // Past the Date line, runs of CR LF lines are copied whole.
    if (line > kDateLine) {
      const std::span<const char> lines = reader.NextCrLfLines();
      if (!lines.empty()) {
        writer.Write(lines);
        continue;
      }
    }
    if (!reader.Next(piece, line_ends)) break;
    if (line == kDateLine) {
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = century_index + i;
        if (at >= line_offset && at - line_offset < piece.size()) {
          piece[at - line_offset] = "19"[i];
        }
      }
    }
    writer.Write(piece);
    line_offset += piece.size();
    if (line_ends) {
      writer.EndLine();
      ++line;
      line_offset = 0;
    }
  }
  if (reader.EndedAtEofMark()) {
    for (auto block = reader.NextRawBlock(); !block.empty(); block = reader.NextRawBlock()) {
      check_stop();
      writer.Write(block);
    }
  }
  writer.Flush();
}

}  // namespace

Run::Run(std::int32_t& RepairedCount, const RunOptions& options)
    : count_(RepairedCount),
      options_(options),
      host_(options.host ? *options.host : SystemHost()) {}

Run::~Run() = default;

void Run::Examine(Folder& folder, const FolderEntry& entry, const std::string& path,
                  const std::string& relative) {
  try {
    StopIfRequested();
    ExamineFile(folder, entry, path, relative);
    // Only once the file is let go: the replacement put in place may be of that same file under
    // another name (a hard link), and Windows does not replace a file that is open.
    if (pending_.size() > kFlushesInFlight) CommitFirst();
  } catch (const RunStopped&) {
    throw;
  } catch (Error& error) {
    Failed(error, path);
  } catch (...) {
    // The files before this one are replaced first, unless one of them fails first.
    Finish();
    throw;
  }
  ++progress_.examined;
  ReportProgress();
}

void Run::ExamineFile(Folder& folder, const FolderEntry& entry, const std::string& path,
                      const std::string& relative) {
  std::unique_ptr<MessageFile> file = folder.Open(entry);
  const auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const Pending& p) { return p.place == file->Place(); });
  if (waiting != pending_.end()) {
    // Its file is about to be replaced: read what replaces it. It is let go first, since Windows
    // does not replace a file that is open.
    const auto n = waiting - pending_.begin() + 1;
    file.reset();
    for (auto i = n; i > 0; --i) CommitFirst();
    file = folder.Open(entry);
  }
  if (options_.dry_run && replaced_.contains(file->Place())) return;
  LineReader reader(*file);
  const std::optional<std::size_t> century = ScanHeader(reader);
  if (!century) return;
  if (options_.dry_run) {
    file->CheckReplaceable();
    replaced_.insert(file->Place());
    Repaired(path);
    return;
  }
  std::unique_ptr<OutputFile> out = file->CreateReplacement();
  WriteRepaired(reader, *century, *out, [this] { StopIfRequested(); });
  out->StartCommit();
  pending_.push_back({std::move(out), path, relative, file->Place()});
}

void Run::Failed(Error& error, const std::string& path) {
  if (error.path().empty()) error.set_path(path);
  if (options_.keep_going) {
    // Told once the files examined before it are in place, in their order.
    if (pending_.empty()) {
      if (options_.on_failed) options_.on_failed(error);
    } else {
      pending_.push_back({nullptr, path, "", "", std::current_exception()});
    }
    return;
  }
  // The files before this one are replaced first, unless one of them fails first.
  Finish();
  throw;
}

void Run::Repaired(const std::string& path) {
  ++count_;
  ++progress_.repaired;
  if (options_.on_repaired) options_.on_repaired(path);
}

void Run::CommitFirst() {
  const Pending first = std::move(pending_.front());
  pending_.pop_front();
  if (first.failure) {
    TellFailure(first.failure);
    return;
  }
  try {
    if (!options_.backup_folder.empty()) KeepOriginal(first);
    first.file->Commit();
  } catch (Error& error) {
    if (error.path().empty()) error.set_path(first.path);
    if (options_.keep_going) {
      if (options_.on_failed) options_.on_failed(error);
      return;
    }
    pending_.clear();  // the files after a failure are never put in place
    throw;
  } catch (...) {
    pending_.clear();
    throw;
  }
  Repaired(first.path);
}

void Run::TellFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    if (options_.on_failed) options_.on_failed(error);
  }
}

void Run::KeepOriginal(const Pending& pending) {
  const std::size_t slash = pending.relative.rfind(kPathSeparator);
  const std::string folder = slash == std::string::npos ? "" : pending.relative.substr(0, slash);
  const std::string name = pending.relative.substr(slash + 1);
  const std::string backup_path = WithFinalSeparator(options_.backup_folder) + pending.relative;
  try {
    if (!backup_root_) backup_root_ = host_.MakeFolder(options_.backup_folder);
    if (!backup_current_ || backup_relative_ != folder) {
      // Made one folder at a time below the backup folder, none followed where it is a link.
      std::unique_ptr<Folder> current;
      Folder* at = backup_root_.get();
      for (std::size_t start = 0; !folder.empty() && start <= folder.size();) {
        std::size_t end = folder.find(kPathSeparator, start);
        if (end == std::string::npos) end = folder.size();
        current = at->MakeSubfolder(folder.substr(start, end - start));
        at = current.get();
        start = end + 1;
      }
      backup_current_ = current ? std::move(current) : nullptr;
      backup_relative_ = folder;
    }
    pending.file->KeepOriginal(backup_current_ ? *backup_current_ : *backup_root_, name);
  } catch (Error& error) {
    error.set_path(backup_path);
    throw;
  }
}

void Run::Finish() {
  do {
    StopIfRequested();
    if (!pending_.empty()) CommitFirst();
  } while (!pending_.empty());
  ReportProgress();
}

void Run::StopIfRequested() {
  if (!options_.stop_requested || !options_.stop_requested()) return;
  while (!pending_.empty() && (pending_.front().failure || pending_.front().file->Flushed())) {
    CommitFirst();
  }
  // The failures after a file that is discarded still happened.
  for (const Pending& pending : pending_) {
    if (pending.failure) TellFailure(pending.failure);
  }
  pending_.clear();
  throw RunStopped();
}

void Run::ReportProgress() {
  if (options_.on_progress) options_.on_progress(progress_);
}

}  // namespace emldatefix
