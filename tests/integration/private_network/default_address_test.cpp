// An empty config.json dials 127.0.0.1:3306. The program runs inside a network namespace of this
// test's own, where a listener of ours holds that address, so the machine's own port 3306 (and
// whatever server may listen there) is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/private_network.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

constexpr int kPatienceMs = 60000;  // for a loaded machine; a working run takes milliseconds

int listenOnTheDefaultAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3306);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    return -1;
  }
  return fd;
}

// Inside the namespace: listens on 127.0.0.1:3306, sends the local address that the first client
// reached on `arrivals` (the zero address when none came in time), and hangs up on it and on every
// later one (the client tries again on a connection that broke before its first command).
NetworkTenant listenerReporting(int& listener, int arrivals) {
  return {[&listener] { return (listener = listenOnTheDefaultAddress()) >= 0; },
          [&listener, arrivals] {
            sockaddr_in reached{};
            pollfd waiting{listener, POLLIN, 0};
            int client = ::poll(&waiting, 1, kPatienceMs) == 1
                             ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                             : -1;
            socklen_t length = sizeof reached;
            if (client >= 0) ::getsockname(client, reinterpret_cast<sockaddr*>(&reached), &length);
            if (client >= 0) ::close(client);
            [[maybe_unused]] ssize_t ignored = ::write(arrivals, &reached, sizeof reached);
            while (true) {
              client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
              if (client >= 0) ::close(client);
            }
          }};
}

std::string nextArrival(int arrivals) {
  sockaddr_in reached{};
  pollfd waiting{arrivals, POLLIN, 0};
  if (::poll(&waiting, 1, kPatienceMs) != 1 || ::read(arrivals, &reached, sizeof reached) != sizeof reached) {
    return "no report";
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reached.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(reached.sin_port));
}

TEST(DefaultAddressTest, EmptyConfigDialsTheLoopbackAddressOnPort3306) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd arrivals(fds[0]);
  Fd arrivalsWrite(fds[1]);
  int listener = -1;  // the holding process's own
  PrivateNetwork network(listenerReporting(listener, arrivalsWrite.get()));
  CARDROLL_SKIP_UNLESS_PRIVATE_NETWORK(network);

  std::string dir = MakeTempDir();
  WriteConfig(dir, "{}");
  RunOptions options;
  options.workingDirectory = dir;
  options.timeLimit = std::chrono::milliseconds(kPatienceMs);
  ProgramResult run = network.Run({CardrollBinary()}, options);

  EXPECT_EQ(nextArrival(arrivals.get()), "127.0.0.1:3306");
  EXPECT_TRUE(run.ExitedWith(1)) << run.Describe() << "\n" << run.err;
  EXPECT_EQ(run.out, "");
  // Every try ends at our hang-up; the last line is the fatal report.
  constexpr std::string_view kLast = " driver: bad connection\n";
  EXPECT_TRUE(run.err.ends_with(kLast)) << run.err;
}

}  // namespace
}  // namespace cardroll::testing
