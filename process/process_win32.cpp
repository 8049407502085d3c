#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

#include "process.h"

namespace emldatefix {

namespace {

std::atomic<int> received = 0;

BOOL WINAPI NoteStop(DWORD event) {
  received = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  // Handled: the process goes on until the run reaches its next file.
  return TRUE;
}

}  // namespace

void KeepStandardDescriptors() {}

StopSignals::StopSignals() { ::SetConsoleCtrlHandler(NoteStop, TRUE); }

StopSignals::~StopSignals() { ::SetConsoleCtrlHandler(NoteStop, FALSE); }

int StopSignals::Received() { return received; }

void StopSignals::Reset() { received = 0; }

}  // namespace emldatefix
