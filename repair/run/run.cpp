#include "run/run.h"

#include <algorithm>
#include <cstring>

#include "text/message.h"
#include "run/paths.h"
#include "text/text_lines.h"

namespace emldatefix {

namespace {

// A message's file as the run reads it. Its first read: the block a thread read ahead, if any, and
// after it the rest from the file, which has read that far; otherwise a read from memory where the
// file's start is there, or else a plain read, and how that went (for the policy).
class MessageInput : public InputFile {
 public:
  MessageInput(MessageFile& file, FirstRead::Clock::time_point opened, const Examined* ahead)
      : file_(file), opened_(opened), ahead_(ahead) {}

  std::size_t Read(char* data, std::size_t size) override {
    if (ahead_ != nullptr && given_ < ahead_->size) {
      const std::size_t taken = std::min(size, ahead_->size - given_);
      std::memcpy(data, ahead_->block.get() + given_, taken);
      given_ += taken;
      return taken;
    }
    if (ahead_ != nullptr || first_done_) return file_.Read(data, size);
    first_done_ = true;
    std::size_t read = 0;
    first_ = FirstRead::Of(file_, opened_, data, size, read);
    return read;
  }
  void Rewind() override {
    file_.Rewind();
    if (ahead_ != nullptr) given_ = ahead_->size;
    first_done_ = true;
  }

  // How the first read of a message the run opened itself went.
  const FirstRead& first_read() const { return first_; }

 private:
  MessageFile& file_;
  const FirstRead::Clock::time_point opened_;
  const Examined* ahead_;
  std::size_t given_ = 0;
  bool first_done_ = false;
  FirstRead first_;
};

}  // namespace

RunLimits RunLimits::For(std::size_t open_files_left, std::size_t work_ahead) {
  const std::size_t spare = open_files_left > kAlwaysHeld ? open_files_left - kAlwaysHeld : 0;
  RunLimits limits{};
  // A file opened ahead holds two descriptors where it is reached through a link into another
  // folder: the file's, and its folder's.
  limits.work_ahead = std::min(work_ahead, spare / 4);
  limits.flushes = std::min(kFlushesInFlight, spare / 4);
  limits.closing = std::min(kClosingAtOnce, spare / 8);
  limits.renamed_folders = std::min(2 * kFlushesInFlight, spare / 8);
  limits.threads = std::min(limits.work_ahead, kWorkAheadThreads) + limits.flushes + limits.closing;
  return limits;
}

Run::Run(const EngineOptions& options)
    : options_(options),
      host_(options.host ? *options.host : SystemHost()),
      limits_(RunLimits::For(host_.OpenFilesLeft(), options.work_ahead)),
      threads_(limits_.threads),
      closer_(threads_, limits_.closing, kClosingAtOnce),
      policy_(limits_.work_ahead, kWorkAheadThreads, options.work_ahead_always),
      work_ahead_(threads_, closer_, limits_.work_ahead, !host_.ReplacesOpenFiles()) {
  if (!options.backup_folder.empty() && !options.dry_run) {
    backups_.emplace(host_, options.backup_folder);
  }
  Paced();
}

Run::~Run() {
  // However the run ends, what was put in place is on disk as far as the disk lets it be: an error
  // or a stop that leaves the run here leaves the folders flushed.
  DiscardPending();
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
    // Each copy takes its place as soon as it and the ones before it are on disk, so that few wait
    // for a stop; beyond the flushes in flight, the run waits for the first.
    while (!pending_.empty() && (pending_.size() > limits_.flushes || pending_.front().failure ||
                                 pending_.front().file->Flushed())) {
      CommitFirst();
    }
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
  // While the run waits for a thread at work on this message, a stop asked for meanwhile puts in
  // place the copies already on disk, as it does between two messages.
  std::unique_ptr<Examined> ahead;
  if (index) {
    ahead = work_ahead_.Take(*index, [this] {
      KeepAlive();
      StopIfRequested();
    });
  }
  if (ahead != nullptr) {
    policy_.ReadAhead(ahead->read);
    Paced();
  }
  // Once with what was examined ahead, if anything; again as the file is now where that does not
  // stand.
  for (;;) {
    const auto opened = FirstRead::Clock::now();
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
    MessageInput input(*file, opened, ahead.get());
    LineReader reader(input, first_block_.get());
    const std::optional<std::size_t> century = ScanHeader(reader);
    if (ahead == nullptr) {
      policy_.ReadAtTurn(input.first_read());
      Paced();
    }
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
    // About to be copied: the disk is asked for the file now, read from start to end.
    file->Advise(MessageFile::Advice::kSoon, 0, kRestAheadBytes);
    file->Advise(MessageFile::Advice::kInOrder, 0, 0);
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
  // Closed here, unless a close may wait (see AheadPolicy::ClosesOnThreads).
  if (!policy_.ClosesOnThreads()) return;
  const FileId id = file->Id();
  if (std::function<void()> room = work_ahead_.Lend()) {
    closer_.CloseLater(std::move(file), id, Closer::By::kThreadsAhead, std::move(room));
  } else {
    closer_.CloseLater(std::move(file), id, Closer::By::kOwnLoop);
  }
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
      // with and that still waits for its close (the original under another name, a hard link).
      work_ahead_.CloseNow(original.id);
      closer_.CloseNow(original.id);
    }
    if (backups_) backup = KeepOriginal(first);
    std::unique_ptr<Held> held = first.file->Commit([this] { WaitTick(); });
    Renamed(original.folder, first.path);
    closer_.CloseLater(std::move(held), original.id, Closer::By::kOwnLoop);
  } catch (Error& error) {
    // A backup made for it goes again while the original is still in its place, and only then:
    // once the original has gone from its name, the backup may be all that is left of it.
    if (backup && BackupFolder::InPlace(first.file->original())) BackupFolder::Remove(*backup);
    if (error.path().empty()) error.set_path(first.path);
    if (options_.keep_going) {
      if (options_.on_failed) options_.on_failed(error);
      return;
    }
    DiscardPending();  // the files after a failure are never put in place
    throw;
  } catch (...) {
    DiscardPending();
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
  DiscardPending();
  throw RunStopped();
}

void Run::DiscardPending() {
  // Removed on the closer's threads, all at once: each waits for its flush, if under way, and for
  // the removal of its new file.
  for (Pending& pending : pending_) {
    closer_.CloseLater(std::move(pending.file), FileId{}, Closer::By::kWayOut);
  }
  pending_.clear();
}

void Run::ReportProgress() {
  if (!options_.on_progress) return;
  last_progress_ = std::chrono::steady_clock::now();
  options_.on_progress(progress_);
}

void Run::KeepAlive() {
  if (options_.on_progress && std::chrono::steady_clock::now() - last_progress_ >= kTick) {
    ReportProgress();
  }
}

}  // namespace emldatefix
