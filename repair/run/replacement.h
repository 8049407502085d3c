// The new content of a message: a new file of a name of its own beside the file that was read,
// flushed while the run goes on, and put in that file's place only while its name still names it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "run/run_threads.h"
#include "text/text_lines.h"

namespace emldatefix {

// A file that was read, as what replaces it or keeps it needs to know it: the folder that holds
// it, its name there and its identity.
struct Original {
  std::shared_ptr<Folder> folder;
  std::string name;
  FileId id;
};

// A new file of a name of its own (".emldatefix-" and six letters or digits) in `folder`, made
// like `like` (see Folder::Create). The name never ends in ".eml", so no run examines it.
std::unique_ptr<NewFile> CreateTemporary(Folder& folder, MessageFile& like, bool keep_times);

// How much of a new file is handed to the disk at a time while it is written.
inline constexpr std::uint64_t kWriteBackStep = 8 << 20;

class Replacement : public OutputFile {
 public:
  // Raises the error that replacing `message` would meet before it writes anything.
  explicit Replacement(MessageFile& message);
  // Removes what it wrote, unless it took the original's place; a flush not started yet is not
  // made.
  ~Replacement() override;

  // A large file is handed to the disk piece by piece while the rest is still being written, so
  // that little is left for the flush at its end.
  void Write(const char* data, std::size_t size) override;
  // Starts making what was written durable on one of `threads` and returns without waiting, so
  // that the flush of one file can overlap the work on the next. Nothing is written after it.
  void StartCommit(RunThreads& threads);
  // Whether a Commit() now would not wait for the disk.
  bool Flushed() const { return flush_ != nullptr && flush_->Done(); }
  // Waits for the flush (or makes it), calling `wait_tick` at least ten times a second meanwhile,
  // raises its error, then replaces the original. Returns what still holds the original, for the
  // run to let go of.
  std::unique_ptr<Held> Commit(const std::function<void()>& wait_tick);

  const Original& original() const { return original_; }

 private:
  Original original_;
  std::unique_ptr<NewFile> file_;
  std::shared_ptr<Job> flush_;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;  // where what was handed to the disk so far ends
};

}  // namespace emldatefix
