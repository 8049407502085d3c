#include "run.h"

#include <algorithm>

#include "message.h"
#include "paths.h"
#include "text_lines.h"

namespace emldatefix {

Run::Run(std::int32_t& RepairedCount, const EngineOptions& options)
    : count_(RepairedCount),
      options_(options),
      host_(options.host ? *options.host : SystemHost()),
      read_ahead_(options.read_ahead, kReadAheadThreads) {
  if (!options.backup_folder.empty() && !options.dry_run) {
    backups_.emplace(host_, options.backup_folder);
  }
}

Run::~Run() {
  // However the run ends, what was put in place is on disk as far as the disk lets it be: an error
  // or a stop that leaves the run here leaves the folders flushed.
  pending_.clear();
  try {
    FlushRenamed();
  } catch (const Error&) {
  }
}

void Run::Examine(Folder& folder, const FolderEntry& entry, const MessagePath& where) {
  try {
    StopIfRequested();
    ExamineFile(folder, entry, where);
    // Only once the file is let go: the replacement put in place may be of that same file under
    // another name (a hard link), and Windows does not replace a file that is open.
    if (pending_.size() > kFlushesInFlight) CommitFirst();
  } catch (const RunStopped&) {
    throw;
  } catch (Error& error) {
    Failed(error, where.Path(), ErrorSubject::kFile);
  } catch (...) {
    // The files before this one are replaced first, unless one of them fails first.
    Finish();
    throw;
  }
  ++progress_.examined;
  ReportProgress();
}

void Run::ExamineFile(Folder& folder, const FolderEntry& entry, const MessagePath& where) {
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
  LineReader reader(*file, first_block_.get());
  const std::optional<std::size_t> century = ScanHeader(reader);
  read_ahead_.Read(file->WaitedForDisk());
  if (!century) return;
  if (options_.dry_run) {
    file->CheckReplaceable();
    replaced_.insert(file->Place());
    Repaired(where.Path());
    return;
  }
  file->ReadRestAhead();
  auto out = std::make_unique<Replacement>(*file);
  // A long copy keeps the program's window alive, and a stop asked for meanwhile leaves the message
  // as it was.
  WriteRepaired(reader, *century, *out, [this] {
    KeepAlive();
    StopIfRequested();
  });
  out->StartCommit();
  pending_.push_back({std::move(out), where.Path(), where.Below(), file->Place()});
}

void Run::Failed(Error& error, const std::string& path, ErrorSubject subject) {
  if (error.path().empty()) error.set_path(path, subject);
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
  Pending first = std::move(pending_.front());
  pending_.pop_front();
  if (first.failure) {
    TellFailure(first.failure);
    return;
  }
  std::optional<MadeBackup> backup;
  try {
    if (backups_) backup = KeepOriginal(first);
    first.file->Commit();
    Renamed(first.file->original().folder, first.path);
  } catch (Error& error) {
    // A backup made for it goes again while the original is still in its place, and only then:
    // once the original has gone from its name, the backup may be all that is left of it.
    if (backup && BackupFolder::InPlace(first.file->original())) BackupFolder::Remove(*backup);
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

std::optional<MadeBackup> Run::KeepOriginal(Pending& pending) {
  try {
    return backups_->Keep(pending.file->original(), pending.below, [this] {
      KeepAlive();
      StopNowIfRequested();
    });
  } catch (Error& error) {
    error.set_path(WithFinalSeparator(backups_->path()) + pending.below);
    throw;
  }
}

void Run::Finish() {
  do {
    StopIfRequested();
    if (!pending_.empty()) CommitFirst();
  } while (!pending_.empty());
  FlushRenamed();
  ReportProgress();
}

void Run::Renamed(const std::shared_ptr<Folder>& folder, const std::string& path) {
  const FileId id = folder->Id();
  const auto known = std::find_if(renamed_in_.begin(), renamed_in_.end(),
                                  [&](const auto& renamed) { return renamed.first->Id() == id; });
  if (known != renamed_in_.end()) {
    known->second = path;
    return;
  }
  // Each folder held costs a descriptor: the run's earlier folders are done with by now.
  if (renamed_in_.size() >= 2 * kFlushesInFlight) FlushRenamed(kFlushesInFlight);
  renamed_in_.emplace_back(folder, path);
}

void Run::FlushRenamed(std::size_t keep) {
  while (renamed_in_.size() > keep) {
    const auto [folder, path] = renamed_in_.front();
    renamed_in_.erase(renamed_in_.begin());
    try {
      folder->Flush();
    } catch (Error& error) {
      error.set_path(path.substr(0, path.rfind(kPathSeparator) + 1), ErrorSubject::kFolder);
      throw;
    }
  }
}

void Run::StopIfRequested() {
  if (!options_.stop_requested || !options_.stop_requested()) return;
  while (!pending_.empty() && (pending_.front().failure || pending_.front().file->Flushed())) {
    CommitFirst();
  }
  Stop();
}

void Run::StopNowIfRequested() {
  if (options_.stop_requested && options_.stop_requested()) Stop();
}

void Run::Stop() {
  // The failures after a file that is discarded still happened.
  for (const Pending& pending : pending_) {
    if (pending.failure) TellFailure(pending.failure);
  }
  pending_.clear();
  throw RunStopped();
}

void Run::ReportProgress() {
  if (!options_.on_progress) return;
  last_progress_ = std::chrono::steady_clock::now();
  options_.on_progress(progress_);
}

void Run::KeepAlive() {
  if (options_.on_progress && std::chrono::steady_clock::now() - last_progress_ >= kKeepAlive) {
    ReportProgress();
  }
}

}  // namespace emldatefix
