// Deadlines and readiness waits shared by the dial, the plain socket I/O and the TLS layer.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "mysql/base/error.h"

namespace mysql::net {

using Clock = std::chrono::steady_clock;

// now + timeout, or no deadline at all (time_point::max()) for a timeout of zero or less.
Clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout);

enum class WaitOutcome { kReady, kTimedOut, kFailed };

// Waits until `fd` is ready for `events` (POLLIN / POLLOUT) or the deadline passes. Signals do
// not cut the wait short. kFailed leaves the reason in errno.
WaitOutcome WaitFor(int fd, short events, Clock::time_point deadline);

inline constexpr std::string_view kIoTimeout = "i/o timeout";

// "read <description>: <reason>": the connection is broken (kBroken), or ran out of time (kTimeout).
Error IoError(std::string_view operation, const std::string& description, std::string_view reason,
              ErrorKind kind = ErrorKind::kBroken);

// Waits for the socket as WaitFor does, turning a time-out or a failed wait into the IoError of
// `operation`.
Status AwaitSocket(int fd, short events, Clock::time_point deadline, std::string_view operation,
                   const std::string& description);

// "127.0.0.1:3306", "[::1]:3306", a socket path, or "@" for an unnamed unix socket.
std::string FormatSocketAddress(const sockaddr* address, socklen_t length);

// "tcp <local>-><remote>" or "unix <local>-><remote>" for the connected socket; the texts of
// the read and write errors name the connection this way.
std::string DescribeConnection(int fd, bool unixSocket);

// Makes the socket non-blocking; every wait goes through poll with a deadline.
bool SetNonBlocking(int fd);

}  // namespace mysql::net
