#include "run/run_threads.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "host/host.h"

namespace emldatefix {

RunThreads::RunThreads(std::size_t limit) : limit_(limit) {}

RunThreads::~RunThreads() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RunThreads::Give(std::function<void()> work) {
  {
    std::unique_lock lock(mutex_);
    if (idle_ <= waiting_.size() && threads_.size() < limit_) {
      try {
        threads_.push_back(StartThread([this] { Work(); }));
      } catch (const std::system_error&) {
        // No thread to spare: the ones there are take it.
      }
    }
    if (threads_.empty()) {
      lock.unlock();
      work();
      return;
    }
    waiting_.push_back(std::move(work));
  }
  changed_.notify_one();
}

void RunThreads::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    // Whatever was given is done before the threads go.
    if (waiting_.empty()) return;
    std::function<void()> work = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what it held goes on this thread, not under the lock
    lock.lock();
  }
}

std::shared_ptr<Job> Job::Start(RunThreads& threads, std::function<void()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  threads.Give([job] {
    if (job->Claim()) job->Do();
  });
  return job;
}

bool Job::Claim() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return false;
  state_ = State::kRunning;
  return true;
}

void Job::Do() {
  std::exception_ptr error;
  try {
    work_();
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    error_ = error;
    state_ = State::kDone;
  }
  done_changed_.notify_all();
}

bool Job::Done() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::kDone;
}

void Job::Finish(const std::function<void()>& wait_tick) {
  if (Claim()) {
    Do();
  } else {
    std::unique_lock lock(mutex_);
    while (!done_changed_.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return state_ == State::kDone; })) {
      if (!wait_tick) continue;
      lock.unlock();
      wait_tick();
      lock.lock();
    }
  }
  const std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Job::Cancel() {
  std::unique_lock lock(mutex_);
  if (state_ == State::kWaiting) {
    state_ = State::kDone;
    return;
  }
  done_changed_.wait(lock, [this] { return state_ == State::kDone; });
  error_ = nullptr;
}

}  // namespace emldatefix
