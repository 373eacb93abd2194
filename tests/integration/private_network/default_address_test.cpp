// An empty config.json dials 127.0.0.1:3306. The program runs inside a network namespace of this
// test's own, where a listener of ours holds that address, so the machine's own port 3306 (and
// whatever server may listen there) is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

constexpr int kPatienceMs = 60000;  // for a loaded machine; a working run takes milliseconds

// What the namespace's process sends on its report pipe: a failed step, or where a client arrived.
struct Report {
  char step[32] = {};  // empty: the step succeeded
  int error = 0;
  sockaddr_in local{};
};

// In the forked child: system calls only, every string prepared before the fork.
struct NamespaceSetup {
  bool ownUserNamespace = false;  // an ordinary user needs one to own a network namespace
  std::string uidMap;
  std::string gidMap;
};

NamespaceSetup setupForThisUser() {
  NamespaceSetup setup;
  setup.ownUserNamespace = ::geteuid() != 0;
  setup.uidMap = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
  setup.gidMap = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
  return setup;
}

[[noreturn]] void failStep(int reportFd, const char* step) {
  Report report;
  std::strncpy(report.step, step, sizeof report.step - 1);
  report.error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(reportFd, &report, sizeof report);
  ::_exit(1);
}

bool writeProcFile(const char* path, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

bool enterNamespaces(const NamespaceSetup& setup) {
  if (!setup.ownUserNamespace) return ::unshare(CLONE_NEWNET) == 0;
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
         writeProcFile("/proc/self/uid_map", setup.uidMap) && writeProcFile("/proc/self/gid_map", setup.gidMap);
}

// A new network namespace has its loopback interface down.
bool raiseLoopback() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

int listenOnTheDefaultAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3306);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    return -1;
  }
  return fd;
}

// Hangs up on every client (the client tries again on a connection that broke before its first
// command) until killed, the namespace staying as long.
[[noreturn]] void hangUpOnEveryClient(int listener) {
  while (true) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) ::close(client);
  }
}

// The namespace's process: sets up, says "ready" (the empty report), waits for a client, reports
// the address it reached, and hangs up on it and on every later one.
[[noreturn]] void holdNamespace(const NamespaceSetup& setup, int reportFd) {
  if (!enterNamespaces(setup)) failStep(reportFd, "unshare");
  if (!raiseLoopback()) failStep(reportFd, "raise lo");
  int listener = listenOnTheDefaultAddress();
  if (listener < 0) failStep(reportFd, "listen on 127.0.0.1:3306");
  Report ready;
  if (::write(reportFd, &ready, sizeof ready) != sizeof ready) ::_exit(1);
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, kPatienceMs) != 1) failStep(reportFd, "no client came");
  int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) failStep(reportFd, "accept");
  Report arrived;
  socklen_t length = sizeof arrived.local;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&arrived.local), &length) != 0) {
    failStep(reportFd, "getsockname");
  }
  ::close(client);
  if (::write(reportFd, &arrived, sizeof arrived) != sizeof arrived) ::_exit(1);
  hangUpOnEveryClient(listener);
}

// The namespace's process from the test's side: its pid and the read end of its report pipe.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    NamespaceSetup setup = setupForThisUser();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      holdNamespace(setup, fds[1]);
    }
    ::close(fds[1]);
    reports_ = Fd(fds[0]);
  }
  ~PrivateNetwork() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next report, or a failed step "report pipe" when none comes in time.
  Report NextReport() {
    Report report;
    pollfd waiting{reports_.get(), POLLIN, 0};
    if (pid_ <= 0 || ::poll(&waiting, 1, kPatienceMs) != 1 ||
        ::read(reports_.get(), &report, sizeof report) != sizeof report) {
      std::strncpy(report.step, "report pipe", sizeof report.step - 1);
      report.error = errno;
    }
    return report;
  }

  // nsenter's options for joining the namespaces that the process made.
  std::vector<std::string> JoinCommand() const {
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(pid_), "--net"};
    if (::geteuid() != 0) argv.insert(argv.end(), {"--user", "--preserve-credentials"});
    argv.push_back("--");
    return argv;
  }

 private:
  pid_t pid_ = -1;
  Fd reports_;
};

std::string describe(const Report& report) {
  if (report.step[0] != '\0') return std::string(report.step) + ": " + std::strerror(report.error);
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &report.local.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(report.local.sin_port));
}

TEST(DefaultAddressTest, EmptyConfigDialsTheLoopbackAddressOnPort3306) {
  PrivateNetwork network;
  Report ready = network.NextReport();
  ASSERT_EQ(ready.step[0], '\0') << "cannot make a network namespace of our own: " << describe(ready);

  std::string dir = MakeTempDir();
  WriteConfig(dir, "{}");
  std::vector<std::string> argv = network.JoinCommand();
  argv.push_back(CardrollBinary());
  RunOptions options;
  options.workingDirectory = dir;
  options.timeLimit = std::chrono::milliseconds(kPatienceMs);
  ProgramResult run = RunProgram(argv, options);

  EXPECT_EQ(describe(network.NextReport()), "127.0.0.1:3306");
  EXPECT_TRUE(run.ExitedWith(1)) << run.Describe() << "\n" << run.err;
  EXPECT_EQ(run.out, "");
  // Every try ends at our hang-up; the last line is the fatal report.
  constexpr std::string_view kLast = " driver: bad connection\n";
  EXPECT_TRUE(run.err.ends_with(kLast)) << run.err;
}

}  // namespace
}  // namespace cardroll::testing
