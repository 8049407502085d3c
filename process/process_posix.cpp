#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "process.h"

namespace emldatefix {

namespace {

// Written by the handler on whichever thread the system gives the signal to, read by the run's
// thread: an atomic, which a handler may write only while it takes no lock.
std::atomic<int> received = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void NoteStop(int signal) { received = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr std::size_t kHandled = std::size(kStopSignals) + std::size(kIgnoredSignals);
struct sigaction saved[kHandled];

}  // namespace

bool KeepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is the one just found free.
    const int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (null < 0) return false;
    if (null != fd) {
      const bool moved = ::dup2(null, fd) == fd;
      ::close(null);
      if (!moved) return false;
    }
  }
  return true;
}

StopSignals::StopSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  std::size_t i = 0;
  action.sa_handler = NoteStop;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, &saved[i++]);
  action.sa_handler = SIG_IGN;
  for (const int signal : kIgnoredSignals) ::sigaction(signal, &action, &saved[i++]);
}

StopSignals::~StopSignals() {
  std::size_t i = 0;
  for (const int signal : kStopSignals) ::sigaction(signal, &saved[i++], nullptr);
  for (const int signal : kIgnoredSignals) ::sigaction(signal, &saved[i++], nullptr);
}

int StopSignals::Received() { return received; }

void StopSignals::Reset() { received = 0; }

}  // namespace emldatefix
