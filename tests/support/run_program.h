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

// The start of a command line that runs a program as the user nobody; empty where that is not
// possible (not root, no setpriv).
std::vector<std::string> AsNobody();

// Gives the file or folder to the user nobody; raises when that fails.
void GiveToNobody(const std::string& path);

}  // namespace emldatefix::testing
