// The lock and the condition the run's threads share, as the host makes them: the standard
// library's on POSIX systems; Windows' own slim lock and condition variable on Windows, which wait
// in the process itself, where the threads library of the Windows build waits on kernel objects
// (under Wine, a request to its server for every wait and every wake).
//
// Both are used as std::mutex and std::condition_variable are: with std::lock_guard and
// std::unique_lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace emldatefix {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class Condition;
  // A fixed alignment: std::max_align_t's depends on which headers came first on some systems
  // (32-bit MinGW), and so would this class's layout.
  alignas(16) unsigned char native_[64];
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;
  // Waits for a notification (or wakes up without one, as a condition variable may).
  void wait(std::unique_lock<Mutex>& lock);
  // The same, for at most `timeout`.
  std::cv_status wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);

  template <class Ready>
  void wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) wait(lock);
  }
  // Whether `ready` holds, waiting for it at most `timeout`.
  template <class Ready>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return false;
      wait_for(lock, left);
    }
    return true;
  }

 private:
  alignas(16) unsigned char native_[64];
};

// The same layout in every file of the program, whatever it included first.
static_assert(alignof(Mutex) == 16 && alignof(Condition) == 16);

}  // namespace emldatefix
