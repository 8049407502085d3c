/*
 * Runs a program with its output on a pseudo-terminal and collects what it writes and how it ends.
 * RunInTerminal opens the terminal, forks, and in the child puts the terminal, a given descriptor
 * or a file on descriptors 1 and 2. The parent lets the test act through RunningTerminal, then
 * drains the terminal and only then waits for the program. Both stages append to the same string,
 * so the terminal's output stays in order.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "support/temp_folder.h"

extern char** environ;

namespace emldatefix::testing {

namespace {

// The test's environment with `overrides` put over it.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    // The name keeps its '=', so that an override "TERM=xterm" replaces TERM but leaves TERMINFO
    // alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& override : overrides) overridden |= override.starts_with(name);
    if (!overridden) variables.push_back(entry);
  }
  variables.insert(variables.end(), overrides.begin(), overrides.end());
  return variables;
}

// Makes the null-terminated list execve takes. The pointers lead into `strings`, which must
// outlive them and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& string : strings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string RunningTerminal::Read() {
  std::string text;
  char buffer[4096];
  pollfd ready{master_, POLLIN, 0};
  // A timeout of 0 makes poll return at once, so Read takes what is there and never waits for the
  // program.
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // written_ is the result's terminal string; without this, bytes taken here would be missing from
  // it.
  written_ += text;
  return text;
}

void RunningTerminal::Resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("cannot resize the terminal");
  }
  // What the kernel sends the foreground of a controlling terminal. The terminal is not the
  // program's controlling one: when the leader of a session ends, its terminal hangs up, and what
  // the program wrote last could be lost before it is read.
  ::kill(pid_, SIGWINCH);
}

TerminalResult RunInTerminal(std::vector<std::string> argv, const TerminalSetup& setup) {
  int master = -1;
  int slave = -1;
  winsize size{};
  // Without a width the height is 0 too, so the size reads as unknown; 80 columns give 24 rows of
  // 80.
  size.ws_row = setup.columns != 0 ? 24 : 0;
  size.ws_col = setup.columns;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  termios mode;
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);

  TempFolder streams;
  const std::string out = streams.PathOf("out");
  const std::string err = streams.PathOf("err");
  // The strings and lists are built before the fork, leaving the child only system calls to make
  // before execve.
  std::vector<std::string> environment = Environment(setup.environment);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> variables = Pointers(environment);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (pid == 0) {
    const int out_fd = setup.out_on_terminal ? slave
                       : setup.out_descriptor >= 0
                           ? setup.out_descriptor
                           : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd =
        setup.err_on_terminal ? slave : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // A spare copy left in the program would keep a pipe or the terminal open after it closes its
    // output. Descriptors 1 and 2 must stay. Where out_fd is the slave itself, its second close
    // merely fails.
    for (const int fd : {slave, out_fd, err_fd}) {
      if (fd > 2) ::close(fd);
    }
    ::execve(args[0], args.data(), variables.data());
    ::_exit(127);
  }
  ::close(slave);
  // As with the slave, the parent's copy has to go: a pipe's reader sees the end only once every
  // write end is closed.
  if (setup.out_descriptor >= 0) ::close(setup.out_descriptor);
  TerminalResult result{-1, "", "", ""};
  if (setup.while_running) {
    RunningTerminal running(pid, master, result.terminal);
    setup.while_running(running);
  }
  char buffer[4096];
  // Once the program has ended and nothing else holds the terminal, reading fails (EIO).
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.terminal.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  // Waiting comes after the draining, since a program blocked on a full terminal would not end.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 also results when execve fails, as the child then exits with it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The child creates each file only in these cases; reading one that does not exist would throw.
  if (!setup.out_on_terminal && setup.out_descriptor < 0) result.out = streams.Read("out");
  if (!setup.err_on_terminal) result.err = streams.Read("err");
  return result;
}

}  // namespace emldatefix::testing
