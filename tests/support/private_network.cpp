/*
 * Creates a network namespace by forking a child that enters it, raises the loopback interface,
 * runs the tenant's preparation and reports once through a pipe. The parent's constructor waits
 * for that report and sorts a failed step into refusal or failure. The child then stays alive to
 * hold the namespace, and programs join it by the child's process id. The destructor kills and
 * reaps the child.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace cardroll::testing {
namespace {

constexpr int kPatienceMs = 60000;  // for a loaded machine; the set-up takes milliseconds

// What the holding process sends once: the step that failed, or none when the namespace is ready.
struct SetupReport {
  char step[32] = {};
  bool refused = false;  // the machine refused the namespace itself
  int error = 0;
};

// Prepared before the fork.
struct Identity {
  bool root = false;
  std::string uidMap;
  std::string gidMap;
};

Identity thisUser() {
  // Read before unshare, after which the ids would be unmapped. User 1000 gets "1000 1000 1":
  // inside id, outside id and a count of one, so the id stays the same inside.
  return {::geteuid() == 0, std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n",
          std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n"};
}

void sendReport(int fd, const char* step, bool refused) {
  SetupReport report;
  if (step != nullptr) std::strncpy(report.step, step, sizeof report.step - 1);
  report.refused = refused;
  // Takes errno from the failed step, so nothing before this may overwrite it. After a success the
  // value is meaningless and goes unused.
  report.error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(fd, &report, sizeof report);
}

// Leaves by _exit, so the forked copy runs none of the test program's exit handlers and flushes
// none of its buffers.
[[noreturn]] void failStep(int fd, const char* step, bool refused) {
  sendReport(fd, step, refused);
  ::_exit(1);
}

bool writeProcFile(const char* path, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  // The kernel takes an id map in a single write, so a short write counts as failure instead of
  // being continued.
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// Root needs no user namespace, and in a chroot would not be given one.
void enterNamespaces(const Identity& identity, int reportFd) {
  if (identity.root) {
    if (::unshare(CLONE_NEWNET) != 0) failStep(reportFd, "unshare", true);
    return;
  }
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) failStep(reportFd, "unshare", true);
  // Must precede gid_map: the kernel refuses an unprivileged group map until setgroups is denied.
  if (!writeProcFile("/proc/self/setgroups", "deny")) failStep(reportFd, "setgroups", true);
  if (!writeProcFile("/proc/self/uid_map", identity.uidMap)) failStep(reportFd, "uid_map", true);
  if (!writeProcFile("/proc/self/gid_map", identity.gidMap)) failStep(reportFd, "gid_map", true);
}

// A new network namespace has its loopback interface down.
bool raiseLoopback() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags first, so that setting the new ones keeps the rest.
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

[[noreturn]] void holdNamespace(const Identity& identity, const NetworkTenant& tenant, int reportFd) {
  enterNamespaces(identity, reportFd);
  if (!raiseLoopback()) failStep(reportFd, "raise lo", false);
  if (tenant.prepare && !tenant.prepare()) failStep(reportFd, "prepare", false);
  sendReport(reportFd, nullptr, false);
  ::close(reportFd);
  // When serve returns or is absent, the process pauses forever, because the namespace needs it to
  // stay alive.
  if (tenant.serve) tenant.serve();
  while (true) ::pause();
}

}  // namespace

PrivateNetwork::PrivateNetwork(NetworkTenant tenant) {
  Identity identity = thisUser();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    holdNamespace(identity, tenant, fds[1]);
  }
  ::close(fds[1]);
  // The parent has closed its write end, so a child that dies early ends the wait at once: the
  // read returns 0 bytes, not a whole report.
  Fd reports(fds[0]);
  SetupReport report;
  pollfd waiting{reports.get(), POLLIN, 0};
  if (pid_ < 0 || ::poll(&waiting, 1, kPatienceMs) != 1 ||
      ::read(reports.get(), &report, sizeof report) != sizeof report) {
    failure_ = "no report from the namespace's process";
    return;
  }
  if (report.step[0] == '\0') return;
  std::string reason = std::string(report.step) + ": " + std::strerror(report.error);
  (report.refused ? refusal_ : failure_) = reason;
}

PrivateNetwork::~PrivateNetwork() {
  // The guard matters: with -1, the value when no child exists, kill would signal every process it
  // may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> PrivateNetwork::JoinCommand() const {
  std::vector<std::string> argv = {"nsenter", "--target", std::to_string(pid_), "--net"};
  // An ordinary user may enter the network namespace only through the user namespace that owns it.
  // Preserving credentials keeps the mapped user id instead of switching to 0.
  if (::geteuid() != 0) argv.insert(argv.end(), {"--user", "--preserve-credentials"});
  // Ends nsenter's own options, so that dashes in the program's arguments are left to the program.
  argv.push_back("--");
  return argv;
}

ProgramResult PrivateNetwork::Run(const std::vector<std::string>& argv, const RunOptions& options) const {
  std::vector<std::string> joined = JoinCommand();
  joined.insert(joined.end(), argv.begin(), argv.end());
  return RunProgram(joined, options);
}

}  // namespace cardroll::testing
