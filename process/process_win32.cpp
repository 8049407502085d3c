#include "emldatefix/windows_api.h"

#include <atomic>
#include <csignal>

#include "process.h"

namespace emldatefix {

namespace {

// Written by the handler on a thread the system starts for it, read by the run's thread.
std::atomic<int> received = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// Set while no StopSignals lives: the run has stopped, or none is under way. Made once and kept
// for the life of the process, since a handler may still be waiting on it.
HANDLE RunOver() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

BOOL WINAPI NoteStop(DWORD event) {
  received = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  // The closing of the console, a logoff or a shutdown ends the process as soon as the handler
  // returns (or when the system's time for it is up): wait here until the run has stopped at its
  // next file, so that it leaves no new file behind.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (const HANDLE over = RunOver()) ::WaitForSingleObject(over, INFINITE);
  }
  // Handled: the process goes on until the run reaches its next file.
  return TRUE;
}

}  // namespace

bool KeepStandardDescriptors() { return true; }

StopSignals::StopSignals() {
  if (const HANDLE over = RunOver()) ::ResetEvent(over);
  ::SetConsoleCtrlHandler(NoteStop, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(NoteStop, FALSE);
  if (const HANDLE over = RunOver()) ::SetEvent(over);
}

int StopSignals::Received() { return received; }

void StopSignals::Reset() { received = 0; }

}  // namespace emldatefix
