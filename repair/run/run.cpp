#include "run/run.h"

#include <algorithm>
#include <cstring>

#include "text/message.h"
#include "run/paths.h"
#include "text/text_lines.h"

namespace emldatefix {

namespace {

// A message's file whose first block a thread has read ahead: that block is what its first read
// gives, and everything after it comes from the file, which has read that far.
class ReadAheadInput : public InputFile {
 public:
  ReadAheadInput(InputFile& file, const Examined& examined) : file_(file), examined_(examined) {}

  std::size_t Read(char* data, std::size_t size) override {
    if (given_ == examined_.size) return file_.Read(data, size);
    const std::size_t taken = std::min(size, examined_.size - given_);
    std::memcpy(data, examined_.block.get() + given_, taken);
    given_ += taken;
    return taken;
  }
  void Rewind() override {
    file_.Rewind();
    given_ = examined_.size;
  }

 private:
  InputFile& file_;
  const Examined& examined_;
  std::size_t given_ = 0;
};

}  // namespace

RunLimits RunLimits::For(std::size_t open_files_left, std::size_t work_ahead) {
  const std::size_t spare = open_files_left > kAlwaysHeld ? open_files_left - kAlwaysHeld : 0;
  RunLimits limits{};
  // A file opened ahead holds two descriptors for a moment: the one it is looked at by, and the
  // one it is read through.
  limits.work_ahead = std::min(work_ahead, spare / 4);
  limits.flushes = std::min(kFlushesInFlight, spare / 4);
  limits.let_go = std::min(kLetGoAtOnce, spare / 8);
  limits.renamed_folders = std::min(2 * kFlushesInFlight, spare / 8);
  limits.threads = std::min(limits.work_ahead, kWorkAheadThreads) + limits.flushes + limits.let_go;
  return limits;
}

Run::Run(std::int32_t& RepairedCount, const EngineOptions& options)
    : count_(RepairedCount),
      options_(options),
      host_(options.host ? *options.host : SystemHost()),
      limits_(RunLimits::For(host_.OpenFilesLeft(), options.work_ahead)),
      threads_(limits_.threads),
      let_go_(threads_, limits_.let_go),
      work_ahead_(threads_, let_go_, limits_.work_ahead, kWorkAheadThreads,
                  options.work_ahead_always || !host_.TellsWaits()) {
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

void Run::Examine(Folder& folder, const FolderEntry& entry, const MessagePath& where,
                  std::optional<std::size_t> index) {
  try {
    StopIfRequested();
    ExamineFile(folder, entry, where, index);
    if (pending_.size() > limits_.flushes) CommitFirst();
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

void Run::ExamineFile(Folder& folder, const FolderEntry& entry, const MessagePath& where,
                      std::optional<std::size_t> index) {
  std::unique_ptr<Examined> ahead;
  if (index) ahead = work_ahead_.Take(*index, [this] { WaitTick(); });
  // Once with what was examined ahead, if anything; again as the file is now where that does not
  // stand.
  for (;;) {
    std::unique_ptr<MessageFile> file =
        ahead != nullptr ? std::move(ahead->file) : folder.Open(entry);
    const auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return p.place == file->Place(); });
    if (waiting != pending_.end()) {
      // Its file is about to be replaced: read what replaces it. It is let go first, since
      // Windows does not replace a file that is open.
      const auto n = waiting - pending_.begin() + 1;
      ahead.reset();
      file.reset();
      for (auto i = n; i > 0; --i) CommitFirst();
      continue;
    }
    if (options_.dry_run && replaced_.contains(file->Place())) {
      Done(std::move(file));
      return;
    }
    std::optional<ReadAheadInput> read_ahead;
    if (ahead != nullptr) read_ahead.emplace(*file, *ahead);
    LineReader reader(ahead != nullptr ? static_cast<InputFile&>(*read_ahead) : *file,
                      first_block_.get());
    const std::optional<std::size_t> century = ScanHeader(reader);
    if (ahead == nullptr) work_ahead_.Read(file->WaitedForDisk());
    if (!century) {
      Done(std::move(file));
      return;
    }
    // A message examined ahead is decided as it was then. One to repair is repaired only while
    // its name still names the very file that was read, unchanged since; otherwise it is examined
    // again as it is now, so that no copy mixes what was read ahead with what the file holds now.
    if (ahead != nullptr && !file->Unchanged()) {
      ahead.reset();
      Done(std::move(file));
      continue;
    }
    if (options_.dry_run) {
      file->CheckReplaceable();
      replaced_.insert(file->Place());
      Done(std::move(file));
      Repaired(where.Path());
      return;
    }
    file->ReadRestAhead();
    auto out = std::make_unique<Replacement>(*file);
    // A long copy keeps the program's window alive, and a stop asked for meanwhile leaves the
    // message as it was.
    WriteRepaired(reader, *century, *out, [this] {
      KeepAlive();
      StopIfRequested();
    });
    out->StartCommit(threads_);
    pending_.push_back({std::move(out), where.Path(), where.Below(), file->Place()});
    Done(std::move(file));
    return;
  }
}

void Run::Done(std::unique_ptr<MessageFile> file) {
  if (!work_ahead_.Active()) return;  // closed here
  const FileId id = file->Id();
  if (!work_ahead_.Dispose(file, id)) let_go_.Give(std::move(file), id);
}

void Run::WaitTick() {
  KeepAlive();
  StopNowIfRequested();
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
    const Original& original = first.file->original();
    if (!host_.ReplacesOpenFiles()) {
      // Nothing the run holds may stand in the way: not a file open ahead, not one it is done
      // with and still lets go of (the original under another name, a hard link).
      work_ahead_.Release(original.id);
      let_go_.WaitFor(original.id);
    }
    if (backups_) backup = KeepOriginal(first);
    std::unique_ptr<Held> held = first.file->Commit([this] { WaitTick(); });
    Renamed(original.folder, first.path);
    let_go_.Give(std::move(held), original.id);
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
  if (renamed_in_.size() > limits_.renamed_folders) FlushRenamed(limits_.renamed_folders / 2);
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
  // No thread takes another message while the replacements on disk are put in place.
  work_ahead_.Stop();
  while (!pending_.empty() && (pending_.front().failure || pending_.front().file->Flushed())) {
    CommitFirst();
  }
  Stop();
}

void Run::StopNowIfRequested() {
  if (options_.stop_requested && options_.stop_requested()) Stop();
}

void Run::Stop() {
  // No thread takes another message from now on.
  work_ahead_.Stop();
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
