// Tells the host which messages a run reads next, so that their first blocks are on their way from
// the disk while the run works on the ones before: a window of the folder's next messages, and,
// before the folder ends, the listing and first messages of the folder the run goes to next. The
// hints are given on threads of their own, several at once, so that many requests are in flight
// at a time. Only hints: each message is still opened and read at its own turn, by its name as it
// is then, and the run gives exactly what it gives without them.
//
// Where the messages are in memory already, hints would only cost: none is given until a message
// the run reads has to wait for the disk, and none again once the hints keep finding what they
// ask for in memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

namespace emldatefix {

// How many of a folder's messages are asked for ahead of the one examined, and on how many threads.
inline constexpr std::size_t kReadAheadWindow = 32;
inline constexpr std::size_t kReadAheadThreads = 4;

class ReadAhead {
 public:
  // Reads nothing ahead with a window of 0.
  ReadAhead(std::size_t window, std::size_t threads);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The run starts on `folder`, whose entries it takes in the order of `entries` (it examines those
  // with a message's name); the folder after it is reached from it by `next` (each step ".." or a
  // sub-folder's name; empty: none). Until Leave(), `folder` and `entries` must stay as they are.
  void Enter(Folder& folder, const std::vector<FolderEntry>& entries,
             std::vector<std::string> next);
  // The run is at the entry `index` of the folder.
  void At(std::size_t index);
  // Whether the message the run has just read had to wait for the disk.
  void Read(bool waited);
  // No hint is given in the folder from now on: it may go.
  void Leave();

 private:
  void Work();
  // Whether a thread has a hint to give. Under the lock.
  bool HasWork() const;
  // Lists the next folder and asks for its first messages.
  void WarmNext(Folder& from, const std::vector<std::string>& next);

  const std::size_t window_;
  const std::size_t thread_count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Folder* folder_ = nullptr;
  const std::vector<FolderEntry>* entries_ = nullptr;
  std::vector<std::string> next_;
  bool next_asked_ = false;
  // Read by the run's thread without the lock, written under it (at_ by the run's thread alone).
  std::atomic<std::size_t> at_ = 0;       // the message examined
  std::atomic<std::size_t> claimed_ = 0;  // the first message not yet asked for
  std::atomic<std::size_t> waiting_ = 0;  // threads waiting for a hint to give
  std::size_t busy_ = 0;                  // threads giving hints in the folder
  bool supported_ = true;                 // the host reads ahead
  std::atomic<bool> active_ = false;      // the disk makes the run wait: hints are given
  int waits_in_a_row_ = 0;                // messages read that had to wait (the run's thread's)
  std::size_t in_memory_ = 0;             // hints in a row that found what they asked for in memory
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace emldatefix
