/*
 * Runs a client program and collects its standard output, standard error and exit status.
 * RunProcess prepares arguments and environment, then forks; the child puts the pipes on its
 * standard streams and executes the program, while the parent polls both pipes, reading through
 * drain, until both close or the deadline passes, and then reaps the child.
 */
#include "tests/unit/test_server/client_process.h"

#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace cardroll::testing {
namespace {

// Called only after poll reports the pipe, so the read does not wait. An interrupted read leaves
// open set and is tried again.
void drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

bool ProgramExists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!IsClientVariable(*entry)) env.emplace_back(*entry);  // the clients talk to our server only
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args, envp;
  // These pointers refer into argv and env, so env must not change from here on.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  bool outOpen = true, errOpen = true;
  // Only a hung client meets it: a working one takes milliseconds, even an RSA exchange under load.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (outOpen || errOpen) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores a negative descriptor, so a finished pipe does not keep waking the loop.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents != 0) drain(outPipe[0], result.out, outOpen);
    if (fds[1].revents != 0) drain(errPipe[0], result.err, errOpen);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code, so exitStatus keeps its initial value.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace cardroll::testing
