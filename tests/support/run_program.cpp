/*
 * Starts child programs and, in both forms of RunProgram, waits for the end and returns the exit
 * code with the text of both output streams. The streams go to files in a temporary folder, so a
 * child with much output does not block on a full pipe.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/temp_folder.h"

extern char** environ;

namespace emldatefix::testing {

namespace {

pid_t Spawn(std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until the start.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

ProgramResult RunProgram(std::vector<std::string> argv) {
  TempFolder streams;
  const pid_t pid = Spawn(argv, streams.PathOf("out"), streams.PathOf("err"));
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1. The files are read only after the wait, when its output is
  // complete.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, streams.Read("out"), streams.Read("err")};
}

ProgramResult RunProgram(std::vector<std::string> argv, const std::function<void()>& prepare) {
  TempFolder streams;
  const std::string out = streams.PathOf("out");
  const std::string err = streams.PathOf("err");
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // Paths and arguments are built before the fork, to keep allocations out of the child.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::close(out_fd);
    ::close(err_fd);
    // Runs in the child alone, with its streams already redirected. If execv returns, the child
    // ends with 127.
    prepare();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, streams.Read("out"), streams.Read("err")};
}

// Does not wait: the caller has to reap the process.
pid_t StartProgram(std::vector<std::string> argv) { return Spawn(argv, "/dev/null", "/dev/null"); }

}  // namespace emldatefix::testing
