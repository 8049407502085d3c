// What the programs ask of their own process, beside the engine: standard descriptors that no
// message can take over, and signals that stop a run cleanly instead of killing it half-way.
#pragma once

namespace emldatefix {

// Opens each of the standard descriptors 0, 1 and 2 that the program was started without on the
// null device, so that no file the program opens later gets one of their numbers and receives
// what the program prints. False when one of them cannot be filled: the program must then end
// before it opens any file. Does nothing where there are no such descriptors.
bool KeepStandardDescriptors();

// While one lives, the signals that ask a program to end (SIGINT, SIGTERM, SIGHUP; Ctrl-C,
// Ctrl-Break and the closing of the console on Windows) only note that a stop was asked for, for
// the run to see at its next file; SIGPIPE and SIGXFSZ are ignored, so that a closed pipe and the
// file size limit become ordinary write errors. The earlier handling comes back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked for a stop, or 0.
  static int Received();
  // Forgets a stop asked for earlier (for a test that runs several times in one process).
  static void Reset();
};

}  // namespace emldatefix
