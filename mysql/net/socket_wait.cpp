/*
 * Holds what the socket code shares: deadlines, waiting, error texts and readable addresses.
 * DeadlineAfter turns a timeout into a fixed point in time, with the clock's maximum standing for
 * no limit, and WaitFor polls against it. AwaitSocket wraps WaitFor for callers that want a
 * finished error, while connecting code can use the bare outcome.
 */
#include "mysql/net/socket_wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "mysql/net/socket_calls.h"

namespace mysql::net {

Clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return Clock::time_point::max();
  }
  Clock::time_point now = Clock::now();
  // Compared by subtraction, because now + timeout could overflow the clock's signed count for a
  // very long timeout.
  if (timeout >= Clock::time_point::max() - now) {
    return Clock::time_point::max();
  }
  return now + timeout;
}

WaitOutcome WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  while (true) {
    timespec remaining{};
    // Stays null without a deadline, and the poll then waits indefinitely.
    timespec* bound = nullptr;
    if (deadline != Clock::time_point::max()) {
      // Worked out anew each round, so an interrupted wait resumes with the time that is left.
      // Once the deadline has passed the answer is kTimedOut, without a look at the socket.
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left <= std::chrono::nanoseconds::zero()) {
        return WaitOutcome::kTimedOut;
      }
      // 2.5 seconds left become tv_sec 2 and tv_nsec 500000000.
      remaining.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      remaining.tv_nsec = static_cast<long>(left.count() % 1000000000);
      bound = &remaining;
    }
    int count = SocketCallsInUse().pollSockets(&entry, 1, bound, nullptr);
    if (count > 0) {
      // Errors and hang-ups count as ready: the next call on the socket reports them.
      return WaitOutcome::kReady;
    }
    // A count of 0 or an interruption goes round again, and the check at the top decides whether
    // time is up. For kFailed the reason stays in errno, which callers must read before another
    // call changes it.
    if (count < 0 && errno != EINTR) {
      return WaitOutcome::kFailed;
    }
  }
}

Error IoError(std::string_view operation, const std::string& description, std::string_view reason,
              ErrorKind kind) {
  std::string text(operation);
  text += ' ';
  text += description;
  text += ": ";
  text += reason;
  return Error(kind, std::move(text));
}

Status AwaitSocket(int fd, short events, Clock::time_point deadline, std::string_view operation,
                   const std::string& description) {
  switch (WaitFor(fd, events, deadline)) {
    case WaitOutcome::kReady:
      return {};
    case WaitOutcome::kTimedOut:
      return IoError(operation, description, kIoTimeout, ErrorKind::kTimeout);
    case WaitOutcome::kFailed:
      break;
  }
  return IoError(operation, description, SystemErrorText(errno));
}

std::string FormatSocketAddress(const sockaddr* address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = {};
  switch (address->sa_family) {
    case AF_INET: {
      const auto* ip = reinterpret_cast<const sockaddr_in*>(address);
      inet_ntop(AF_INET, &ip->sin_addr, text, sizeof text);
      return std::string(text) + ":" + std::to_string(ntohs(ip->sin_port));
    }
    case AF_INET6: {
      const auto* ip = reinterpret_cast<const sockaddr_in6*>(address);
      inet_ntop(AF_INET6, &ip->sin6_addr, text, sizeof text);
      std::string host = text;
      // A link-local address is ambiguous without its interface, so the scope is shown as a
      // number: "[fe80::1%2]:3306".
      if (ip->sin6_scope_id != 0) {
        host.append("%").append(std::to_string(ip->sin6_scope_id));
      }
      return "[" + host + "]:" + std::to_string(ntohs(ip->sin6_port));
    }
    case AF_UNIX: {
      const auto* local = reinterpret_cast<const sockaddr_un*>(address);
      // The system reports the length of the whole structure. An unnamed socket, common on the
      // client side, has nothing after the family and is shown as "@".
      size_t pathLength =
          length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
      if (pathLength == 0) {
        return "@";
      }
      if (local->sun_path[0] == '\0') {
        // Abstract names are shown with the conventional leading '@'.
        return std::string("@").append(local->sun_path + 1, pathLength - 1);
      }
      // The reported length may include the terminator, so the text stops at the first zero or,
      // without one, at that length.
      return std::string(local->sun_path, strnlen(local->sun_path, pathLength));
    }
    default:
      return "?";
  }
}

// An end that cannot be read stays "?": the text only describes the connection, so this is no
// reason to fail.
std::string DescribeConnection(int fd, bool unixSocket) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  std::string localText = "?";
  std::string remoteText = "?";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
    localText = FormatSocketAddress(reinterpret_cast<sockaddr*>(&local), localLength);
  }
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0) {
    remoteText = FormatSocketAddress(reinterpret_cast<sockaddr*>(&remote), remoteLength);
  }
  return std::string(unixSocket ? "unix " : "tcp ") + localText + "->" + remoteText;
}

bool SetNonBlocking(int fd) {
  // The present flags are read first, since F_SETFL replaces the whole set.
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace mysql::net
