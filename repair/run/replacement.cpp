/*
 * Writes a message's new content to a temporary file in the original's folder, flushes it, on a
 * thread if StartCommit() was called, and only then lets Commit() put it in the original's place.
 */
#include "run/replacement.h"

#include <random>

namespace emldatefix {

std::unique_ptr<NewFile> CreateTemporary(Folder& folder, MessageFile& like, bool keep_times) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  for (int attempt = 0;; ++attempt) {
    std::string name = ".emldatefix-XXXXXX";
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
      // The - 1 leaves out the terminating null, so the index stays within 0 to 61.
      name[i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    if (std::unique_ptr<NewFile> file = folder.Create(name, like, keep_times)) return file;
    if (attempt == 100) throw FileExistsError();
  }
}

Replacement::Replacement(MessageFile& message)
    : original_{message.Holder(), message.Name(), message.Id()} {
  message.CheckReplaceable();
  file_ = CreateTemporary(*original_.folder, message, false);
}

Replacement::~Replacement() {
  // The job holds a bare pointer to the new file, so it is cancelled before file_ goes.
  if (flush_ != nullptr) flush_->Cancel();
}

void Replacement::Write(const char* data, std::size_t size) {
  file_->Write(data, size);
  written_ += size;
  // With two writes of 5 MiB, the first returns here and the second hands over all 10 MiB from
  // offset 0.
  if (written_ - written_back_ < kWriteBackStep) return;
  file_->WriteBack(written_back_, written_ - written_back_);
  written_back_ = written_;
}

void Replacement::StartCommit(RunThreads& threads) {
  flush_ = Job::Start(threads, [file = file_.get()] { file->Flush(); });
}

std::unique_ptr<Held> Replacement::Commit(const std::function<void()>& wait_tick) {
  if (flush_ == nullptr) {
    file_->Flush();
  } else {
    flush_->Finish(wait_tick);
  }
  return file_->Replace(original_.name, original_.id);
}

}  // namespace emldatefix
