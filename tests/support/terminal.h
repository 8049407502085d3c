// Starting a program with its output on a pseudo-terminal, as when a user runs it in a terminal
// window: isatty() says yes, and the bytes it writes there are read back exactly as written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace emldatefix::testing {

struct TerminalResult {
  int status;            // the exit status; -1 when a signal ended the program
  std::string terminal;  // what the program wrote to the terminal
  std::string out;       // standard output, when it was not on the terminal
  std::string err;       // standard error, when it was not on the terminal
};

// The terminal of a program that is running, for a test to act on it meanwhile.
class RunningTerminal {
 public:
  RunningTerminal(int pid, int master, std::string& written)
      : pid_(pid), master_(master), written_(written) {}

  int pid() const { return pid_; }
  // What the program has written to the terminal since the last call, without waiting for more.
  // It is part of TerminalResult::terminal all the same.
  std::string Read();
  // Gives the terminal `columns` columns, as when the user resizes its window: the program gets
  // SIGWINCH.
  void Resize(unsigned short columns);

 private:
  int pid_;
  int master_;
  std::string& written_;
};

struct TerminalSetup {
  bool out_on_terminal = true;
  bool err_on_terminal = true;
  // When standard output is not on the terminal: a descriptor to give the program as its output
  // (the write end of a pipe the test reads), closed here once the program has it; -1 for a file.
  int out_descriptor = -1;
  // Variables set for the program ("TERM=xterm"), over those of the test.
  std::vector<std::string> environment = {"TERM=xterm"};
  // The terminal's width; 0: none given, as a new pseudo-terminal has none.
  unsigned short columns = 0;
  // Called once the program runs, before the rest is read from the terminal: the program waits
  // when it has written more than the terminal holds.
  std::function<void(RunningTerminal& terminal)> while_running;
};

// Runs argv[0] with the other arguments and waits for it. The terminal is raw: no newline becomes
// CR LF on the way.
TerminalResult RunInTerminal(std::vector<std::string> argv, const TerminalSetup& setup = {});

}  // namespace emldatefix::testing
