#include "tests/support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace cardroll::testing {
namespace {

std::string readProcFile(pid_t tid, const char* name) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// State letter of /proc/.../stat: the field after the parenthesised command name.
char stateOf(pid_t tid) {
  std::string stat = readProcFile(tid, "stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// First field of /proc/.../syscall: the number of the call the thread sleeps in, or "running".
bool sleepsOutsideAFutex(pid_t tid) {
  if (stateOf(tid) != 'S') return false;
  std::istringstream fields(readProcFile(tid, "syscall"));
  long number = -1;
  return static_cast<bool>(fields >> number) && number != SYS_futex;
}

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool AwaitBlocked(pid_t tid, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!sleepsOutsideAFutex(tid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll of the condition
  }
  return true;
}

}  // namespace cardroll::testing
