/*
 * Builds the Mutex and Condition of host/sync.h on a slim reader/writer lock and a Windows
 * condition variable. Each constructor places its native object in the class's own native_ bytes,
 * and the other methods reach it there. A wait gives up the lock while it sleeps and takes it
 * again before returning, so the caller must hold it.
 */
#include "emldatefix/windows_api.h"

#include <new>

#include "host/sync.h"

namespace emldatefix {

namespace {

SRWLOCK* NativeLock(unsigned char* storage) {
  return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}

CONDITION_VARIABLE* NativeCondition(unsigned char* storage) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

// The build stops if a native type outgrows the room the placement new below counts on.
static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);
static_assert(alignof(SRWLOCK) <= 16 && alignof(CONDITION_VARIABLE) <= 16);

}  // namespace

Mutex::Mutex() { ::InitializeSRWLock(new (native_) SRWLOCK); }
// Neither native type needs a call to release it.
Mutex::~Mutex() = default;
void Mutex::lock() { ::AcquireSRWLockExclusive(NativeLock(native_)); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(NativeLock(native_)); }

Condition::Condition() { ::InitializeConditionVariable(new (native_) CONDITION_VARIABLE); }
Condition::~Condition() = default;
void Condition::notify_one() noexcept { ::WakeConditionVariable(NativeCondition(native_)); }
void Condition::notify_all() noexcept { ::WakeAllConditionVariable(NativeCondition(native_)); }

void Condition::wait(std::unique_lock<Mutex>& lock) {
  ::SleepConditionVariableSRW(NativeCondition(native_), NativeLock(lock.mutex()->native_),
                              INFINITE, 0);
}

// May return no_timeout on a spurious wake, so callers must test their condition again.
std::cv_status Condition::wait_for(std::unique_lock<Mutex>& lock,
                                   std::chrono::milliseconds timeout) {
  // INFINITE would mean no time limit, so 5,000,000,000 ms becomes 4,294,967,294, and below -5
  // becomes 0.
  const auto wait = std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE - 1);
  if (::SleepConditionVariableSRW(NativeCondition(native_), NativeLock(lock.mutex()->native_),
                                  static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(wait, 0)),
                                  0)) {
    return std::cv_status::no_timeout;
  }
  return std::cv_status::timeout;
}

}  // namespace emldatefix
