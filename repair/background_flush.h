// The flush of a new file on a thread of its own, so that it overlaps the work on the next files.
// Each replacement flushes its new file so, until its Commit().
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace emldatefix {

class BackgroundFlush {
 public:
  BackgroundFlush() = default;
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush() { Join(); }

  // Waits for a flush still under way, without its error (for a file that is dropped).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Starts `flush` on a thread; with no thread to spare, Finish() runs it itself. Only the first
  // call starts anything. `flush` must only touch what its file owns until Finish().
  void Start(std::function<void()> flush) {
    if (flush_ || thread_.joinable()) return;
    flush_ = std::move(flush);
    try {
      thread_ = std::thread([this] {
        try {
          flush_();
        } catch (...) {
          error_ = std::current_exception();
        }
        done_ = true;
      });
    } catch (const std::system_error&) {
    }
  }

  // Whether Finish() would not wait.
  bool Done() const { return done_; }

  // Waits for the flush started, or runs `flush` now when none was; raises its error.
  void Finish(const std::function<void()>& flush) {
    if (!thread_.joinable()) {
      flush();
      return;
    }
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::function<void()> flush_;
  std::thread thread_;
  std::exception_ptr error_;
  std::atomic<bool> done_ = false;
};

}  // namespace emldatefix
