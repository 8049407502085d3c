/*
 * Runs queued work on a bounded set of threads, with two helpers on top. A Crew queues loops that
 * repeat a step until it finds nothing to do, while a Job is claimed once, by a pool thread or by
 * the caller that finishes or cancels it. Each object guards its state with its own mutex and runs
 * the supplied work outside it. Queued loops point back at their Crew, so the RunThreads must
 * outlive it.
 */
#include "run/run_threads.h"

#include <algorithm>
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
    // Queued work already speaks for idle threads: with one idle and one piece waiting, a second
    // piece starts a new thread.
    if (idle_ <= waiting_.size() && threads_.size() < limit_) {
      try {
        threads_.push_back(StartThread([this] { Work(); }));
      } catch (const std::system_error&) {
        // No thread to spare: the ones there are take it.
      }
    }
    if (threads_.empty()) {
      // Unlocked first, since the work may itself call Give().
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

Crew::Crew(RunThreads& threads, std::function<bool()> step)
    : threads_(threads), step_(std::move(step)) {}

Crew::~Crew() {
  // Loops still queued count as running too, so none can start on a destroyed crew.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void Crew::Limit(std::size_t most) {
  const std::lock_guard lock(mutex_);
  most_ = most;
}

void Crew::Want(std::size_t loops) {
  std::size_t start = 0;
  {
    const std::lock_guard lock(mutex_);
    ++asked_;
    const std::size_t wanted = std::min(loops, most_.load());
    if (running_ < wanted) {
      start = wanted - running_;
      // Counted before they start, so a second Want() does not start them twice. With one running,
      // a limit of 3 and 4 asked for, two are added.
      running_ = wanted;
    }
  }
  // Outside the lock: Give() may run Loop() right here, and Loop() locks the mutex to end.
  for (std::size_t i = 0; i < start; ++i) threads_.Give([this] { Loop(); });
}

std::size_t Crew::Running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

void Crew::Loop() {
  for (;;) {
    // Read before the step, so that a Want() arriving during it shows as a change below.
    const std::uint64_t asked = asked_;
    const bool worked = running_ <= most_ && step_();
    // The lock only to end: one too many, or no work and none asked for since the step began.
    if (worked) continue;
    const std::lock_guard lock(mutex_);
    if (running_ <= most_ && asked_ != asked) continue;
    // Counted done last, under the lock: once nothing runs, the crew may go, and what it works
    // for.
    --running_;
    changed_.notify_all();
    return;
  }
}

std::shared_ptr<Job> Job::Start(RunThreads& threads, std::function<void()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  threads.Give([job] {
    // The claim fails if Finish() or Cancel() came first; the queued entry then does nothing.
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
    // Kept for Finish() to raise, as an exception leaving a thread would end the program.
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
    while (!done_changed_.wait_for(lock, kTick,
                                   [this] { return state_ == State::kDone; })) {
      if (!wait_tick) continue;
      // Do() needs this lock to record that it is done.
      lock.unlock();
      wait_tick();
      lock.lock();
    }
  }
  const std::lock_guard lock(mutex_);
  // Taken out as it is raised: a second Finish() returns normally.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Job::Cancel() {
  std::unique_lock lock(mutex_);
  if (state_ == State::kWaiting) {
    // Marked done without running, so a later Claim() fails and Finish() returns at once.
    state_ = State::kDone;
    return;
  }
  done_changed_.wait(lock, [this] { return state_ == State::kDone; });
  error_ = nullptr;
}

}  // namespace emldatefix
