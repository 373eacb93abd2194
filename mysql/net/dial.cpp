/*
 * Turns a network name and an address into a connected, non-blocking socket held by a NetConn.
 * NetConn::Dial picks the path: dialTcp splits the address, resolves the host and hands the
 * results to connectAny, while dialUnix fills in a single socket path; both end in connectSocket,
 * which waits for the handshake. One deadline is worked out per dial and passed down, so the
 * lookup and every connection attempt draw on the same time. Failures come back as values built by
 * dialError, and a UniqueFd owns the socket until Dial releases it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/digits.h"
#include "mysql/net/host_lookup.h"
#include "mysql/net/host_port.h"
#include "mysql/net/net_conn.h"
#include "mysql/net/socket_calls.h"
#include "mysql/net/socket_wait.h"
#include "mysql/net/unique_fd.h"

namespace mysql::net {
namespace {

// An empty address drops out together with its space, which gives "dial tcp: missing address"
// rather than a gap before the colon.
Error dialError(const std::string& network, const std::string& address, std::string_view reason) {
  std::string text = "dial " + network;
  if (!address.empty()) {
    text += " " + address;
  }
  text += ": ";
  text += reason;
  return Error(ErrorKind::kDial, std::move(text));
}

// Decimal ports only; an empty port is port zero, which no server listens on.
std::optional<uint16_t> parsePort(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  // 65535 is the largest value a 16-bit port holds; the narrowing cast below relies on this limit.
  std::optional<uint64_t> value = common::ParseDecimalDigits(text, 65535);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(*value);
}

// An IP literal, parsed without asking any resolver.
std::optional<SocketAddress> parseIpLiteral(const std::string& host) {
  SocketAddress address;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  // inet_pton takes no zone suffix, so "fe80::1%eth0" is not a literal here and goes on to the
  // resolver.
  if (inet_pton(AF_INET, host.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    address.length = sizeof(sockaddr_in);
    return address;
  }
  // Back to zeros before the storage is read in its IPv6 layout: the bytes of sin_addr are those
  // of sin6_flowinfo there.
  address = SocketAddress{};
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

// Takes every family but AF_INET for IPv6. That holds because parseIpLiteral and LookupHost yield
// no other family.
void setPort(SocketAddress& address, uint16_t port) {
  if (address.storage.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  }
}

bool familyFits(int wanted, const SocketAddress& address) {
  return wanted == AF_UNSPEC || wanted == address.storage.ss_family;
}

// The addresses to try, in order: an IP literal as it stands, a name as the resolver gives it.
Result<std::vector<SocketAddress>> resolveHost(const std::string& network, const std::string& address,
                                               const std::string& host, int family,
                                               Clock::time_point deadline) {
  std::string name =
      host.empty() ? std::string(family == AF_INET6 ? kLoopbackHostIpv6 : kLoopbackHost) : host;
  if (std::optional<SocketAddress> literal = parseIpLiteral(name)) {
    // For example tcp4 with "[::1]:3306": the literal is valid, but its family is not the one
    // asked for.
    if (!familyFits(family, *literal)) {
      return dialError(network, address, "address " + name + ": no suitable address found");
    }
    return std::vector<SocketAddress>{*literal};
  }
  LookupOutcome lookup = LookupHost(name, family, deadline);
  switch (lookup.failure) {
    case LookupFailure::kNone:
      // Not empty: LookupHost turns an answer without usable addresses into kFailed. connectAny
      // depends on that.
      return std::move(lookup.addresses);
    case LookupFailure::kTimedOut:
      return dialError(network, address, kIoTimeout);
    case LookupFailure::kFailed:
      break;
  }
  return dialError(network, "", "lookup " + name + ": " + lookup.reason);
}

enum class ConnectOutcome { kConnected, kTimedOut, kFailed };

// Connects the non-blocking socket, waiting for the handshake until the deadline. kFailed
// leaves the reason in `errorNumber`.
ConnectOutcome connectWithin(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline,
                             int& errorNumber) {
  // Checked before connecting, since a unix socket connects at once: a dial out of time fails
  // the same way on every network.
  if (Clock::now() >= deadline) {
    return ConnectOutcome::kTimedOut;
  }
  if (connect(fd, address, length) == 0) {
    return ConnectOutcome::kConnected;
  }
  // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the attempt also goes
  // on in the kernel, and a second connect would only report that it is under way, so both cases
  // wait for its end.
  if (errno != EINPROGRESS && errno != EINTR) {
    errorNumber = errno;
    return ConnectOutcome::kFailed;
  }
  switch (WaitFor(fd, POLLOUT, deadline)) {
    case WaitOutcome::kReady:
      break;
    case WaitOutcome::kTimedOut:
      return ConnectOutcome::kTimedOut;
    case WaitOutcome::kFailed:
      // errno is still the one the failed poll left; a call in between could overwrite it.
      errorNumber = errno;
      return ConnectOutcome::kFailed;
  }
  // Writable means only that the attempt has ended, since WaitFor counts errors as ready too.
  // SO_ERROR tells how it ended: 0 for connected, ECONNREFUSED for a refusal.
  socklen_t size = sizeof errorNumber;
  if (SocketCallsInUse().getOption(fd, SOL_SOCKET, SO_ERROR, &errorNumber, &size) != 0) {
    errorNumber = errno;
    return ConnectOutcome::kFailed;
  }
  return errorNumber == 0 ? ConnectOutcome::kConnected : ConnectOutcome::kFailed;
}

// `shownAddress` serves the error texts alone; the connection uses `address` and `length`. On a
// failing return the UniqueFd closes the socket.
Result<UniqueFd> connectSocket(const std::string& network, const std::string& shownAddress, int family,
                               const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  // Non-blocking from the start, or connect would wait for as long as the kernel likes and pass
  // the deadline. SOCK_CLOEXEC in the same call leaves no moment in which another thread's fork
  // and exec could inherit the descriptor.
  UniqueFd fd(SocketCallsInUse().openSocket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return dialError(network, shownAddress, "socket: " + SystemErrorText(errno));
  }
  // The results of both options are ignored: a socket that refuses one still works, so the dial
  // goes on.
  if (family != AF_UNIX) {
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // The protocol writes small packets and waits for the answer: no point in delaying them.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int errorNumber = 0;
  switch (connectWithin(fd.get(), address, length, deadline, errorNumber)) {
    case ConnectOutcome::kConnected:
      return fd;
    case ConnectOutcome::kTimedOut:
      return dialError(network, shownAddress, kIoTimeout);
    case ConnectOutcome::kFailed:
      break;
  }
  return dialError(network, shownAddress, "connect: " + SystemErrorText(errorNumber));
}

// Tries each address in turn until one connects; the first failure is the one reported.
Result<UniqueFd> connectAny(const std::string& network, std::vector<SocketAddress>& addresses, uint16_t port,
                            Clock::time_point deadline) {
  std::optional<Error> firstFailure;
  for (SocketAddress& address : addresses) {
    // The port must be in place before the address is formatted, since the error text shows it as
    // well.
    setPort(address, port);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
    Result<UniqueFd> fd = connectSocket(network, FormatSocketAddress(raw, address.length),
                                        address.storage.ss_family, raw, address.length, deadline);
    if (fd.ok()) {
      return fd;
    }
    // If the first address refuses and the second times out, the caller sees the refusal.
    if (!firstFailure) {
      firstFailure = std::move(fd).error();
    }
    // The addresses share one deadline, so a silent first one can use up all the time. The rest
    // would then time out in connectWithin without an attempt.
    if (Clock::now() >= deadline) {
      break;
    }
  }
  // Needs at least one address, which resolveHost guarantees; with an empty list there would be no
  // failure to dereference.
  return std::move(*firstFailure);
}

// The address is checked before the timeout, so a malformed one is reported as such even when the
// timeout is negative.
Result<UniqueFd> dialTcp(const std::string& network, const std::string& address, int family,
                         std::chrono::nanoseconds timeout) {
  if (address.empty()) {
    return dialError(network, "", "missing address");
  }
  // The parts are views into `address`, which outlives them here.
  HostPort split = SplitHostPort(address);
  if (!split.splits()) {
    return dialError(network, address, "address " + address + ": " + std::string(split.problem));
  }
  std::optional<uint16_t> port = parsePort(split.port);
  if (!port) {
    return dialError(network, address, "address " + address + ": invalid port");
  }
  // Has to come before DeadlineAfter, which reads zero or less as "no limit": a timeout of -1ns
  // would otherwise wait without end.
  if (timeout < std::chrono::nanoseconds::zero()) {
    return dialError(network, address, kIoTimeout);
  }
  Clock::time_point deadline = DeadlineAfter(timeout);
  Result<std::vector<SocketAddress>> addresses =
      resolveHost(network, address, std::string(split.host), family, deadline);
  if (!addresses.ok()) {
    return std::move(addresses).error();
  }
  return connectAny(network, *addresses, *port, deadline);
}

// A path, or "@name" for a name in the abstract namespace.
Result<UniqueFd> dialUnix(const std::string& path, std::chrono::nanoseconds timeout) {
  const std::string network = "unix";
  if (path.empty()) {
    return dialError(network, "", "missing address");
  }
  if (timeout < std::chrono::nanoseconds::zero()) {
    return dialError(network, path, kIoTimeout);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the terminating zero, so where sun_path has 108 bytes a path may have 107.
  // Abstract names keep to the same limit, though they need no terminator.
  if (path.size() >= sizeof address.sun_path) {
    return dialError(network, path, "connect: " + SystemErrorText(EINVAL));
  }
  // The terminator is not copied; it comes from the zeroed structure.
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') {
    address.sun_path[0] = '\0';
  }
  // The length of an abstract name decides where it ends, so a trailing zero would become part of
  // the name. With sun_path at offset 2, "/tmp/s" gives 2 + 6 + 1 = 9 and "@app" gives 2 + 4 = 6.
  auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
  return connectSocket(network, path, AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length,
                       DeadlineAfter(timeout));
}

// Names match exactly, capitals included. -1 can mark an unknown one because AF_UNSPEC is 0 and
// therefore a valid answer.
int tcpFamily(const std::string& network) {
  if (network == "tcp") {
    return AF_UNSPEC;
  }
  if (network == "tcp4") {
    return AF_INET;
  }
  if (network == "tcp6") {
    return AF_INET6;
  }
  return -1;
}

}  // namespace

Result<NetConn> NetConn::Dial(const std::string& network, const std::string& address,
                              std::chrono::nanoseconds timeout) {
  bool unixSocket = network == "unix";
  int family = tcpFamily(network);
  // "unix" gets -1 from tcpFamily as well, so it has to be excluded here.
  if (!unixSocket && family < 0) {
    return dialError(network, "", "unknown network " + network);
  }
  Result<UniqueFd> fd = unixSocket ? dialUnix(address, timeout) : dialTcp(network, address, family, timeout);
  if (!fd.ok()) {
    return std::move(fd).error();
  }
  // Asked after connecting, as the text names both ends and an unconnected socket has no peer.
  std::string description = DescribeConnection(fd->get(), unixSocket);
  // release gives up ownership, so that `fd` does not close the socket the NetConn now holds.
  return NetConn(fd->release(), unixSocket, std::move(description));
}

}  // namespace mysql::net
