/*
 * Builds the standard mutex and condition variable inside the raw bytes of Mutex and Condition,
 * and forwards each operation to them. The constructors place the objects there and the
 * destructors end them by hand. A wait lends the caller's locked mutex to the standard condition
 * variable, which releases it while asleep and takes it again before returning.
 */
#include <new>

#include "host/sync.h"

namespace emldatefix {

namespace {

std::mutex& NativeMutex(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

std::condition_variable& NativeCondition(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(storage));
}

// Placement new checks neither room nor alignment, so a library with larger types must stop the
// build here rather than overrun native_.
static_assert(sizeof(std::mutex) <= 64 && sizeof(std::condition_variable) <= 64);
static_assert(alignof(std::mutex) <= 16 && alignof(std::condition_variable) <= 16);

// The standard lock inside a locked Mutex, for a wait: it stays locked by the Mutex's own lock
// after.
class Adopted {
 public:
  explicit Adopted(unsigned char* mutex) : lock_(NativeMutex(mutex), std::adopt_lock) {}
  // Without the release, lock_ would unlock the mutex here and the caller's unique_lock would
  // unlock it a second time.
  ~Adopted() { lock_.release(); }
  Adopted(const Adopted&) = delete;
  Adopted& operator=(const Adopted&) = delete;
  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace

Mutex::Mutex() { new (native_) std::mutex; }
Mutex::~Mutex() { NativeMutex(native_).~mutex(); }
void Mutex::lock() { NativeMutex(native_).lock(); }
void Mutex::unlock() { NativeMutex(native_).unlock(); }

Condition::Condition() { new (native_) std::condition_variable; }
Condition::~Condition() { NativeCondition(native_).~condition_variable(); }
void Condition::notify_one() noexcept { NativeCondition(native_).notify_one(); }
void Condition::notify_all() noexcept { NativeCondition(native_).notify_all(); }

void Condition::wait(std::unique_lock<Mutex>& lock) {
  Adopted native(lock.mutex()->native_);
  NativeCondition(native_).wait(native.get());
}

std::cv_status Condition::wait_for(std::unique_lock<Mutex>& lock,
                                   std::chrono::milliseconds timeout) {
  Adopted native(lock.mutex()->native_);
  // After a timeout too, the mutex is locked again.
  return NativeCondition(native_).wait_for(native.get(), timeout);
}

}  // namespace emldatefix
