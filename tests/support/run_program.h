// Starting a program the way a user would: arguments as bytes, output captured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace emldatefix::testing {

struct ProgramResult {
  int status;  // the exit status; -1 when a signal ended the program
  std::string out;
  std::string err;
};

// Runs argv[0] with the other arguments and waits for it.
ProgramResult RunProgram(std::vector<std::string> argv);

// The same, with `prepare` called in the new process just before the program starts, once its
// output is set up: to close a descriptor, lower a limit, ... It may only make system calls.
ProgramResult RunProgram(std::vector<std::string> argv, const std::function<void()>& prepare);

// Starts argv[0] with its output discarded; returns its process id.
pid_t StartProgram(std::vector<std::string> argv);

}  // namespace emldatefix::testing
