/*
 * Reads, writes, probes and closes the socket that a NetConn owns. ReadSome and WriteAll check
 * that it is open, turn their time limit into a deadline, and then go through tls_ when it is set
 * or straight to the socket otherwise. The plain path tries the system call first and waits in
 * AwaitSocket only when the call would block, so the deadline holds only on a non-blocking
 * descriptor. After Close, reads, writes and liveness checks report a closed connection.
 */
#include "mysql/net/net_conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "mysql/net/socket_calls.h"
#include "mysql/net/socket_wait.h"
#include "mysql/net/tls_session.h"

namespace mysql::net {
namespace {

constexpr std::string_view kClosedConnection = "use of closed network connection";

bool wouldBlock(int errorNumber) { return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK; }

// Repeats `transfer` until it moves bytes or fails for good, waiting for `event` until the deadline.
template <typename Transfer>
Result<size_t> transferSome(int fd, short event, std::string_view operation, Clock::time_point deadline,
                            const std::string& description, Transfer transfer) {
  while (true) {
    ssize_t count = transfer();
    // Zero is passed on as a success; for a read it means the end of the stream.
    if (count >= 0) {
      return static_cast<size_t>(count);
    }
    if (errno == EINTR) {
      continue;
    }
    if (!wouldBlock(errno)) {
      return IoError(operation, description, SystemErrorText(errno));
    }
    // Readiness is only a hint, so the loop tries the transfer again afterwards. The deadline is a
    // fixed point in time, and repeated rounds do not extend it.
    if (Status ready = AwaitSocket(fd, event, deadline, operation, description); !ready.ok()) {
      return std::move(ready).error();
    }
  }
}

Result<size_t> receiveSome(int fd, uint8_t* buffer, size_t capacity, Clock::time_point deadline,
                           const std::string& description) {
  return transferSome(fd, POLLIN, "read", deadline, description,
                      [&] { return SocketCallsInUse().receiveBytes(fd, buffer, capacity, 0); });
}

Result<size_t> sendSome(int fd, const uint8_t* data, size_t size, Clock::time_point deadline,
                        const std::string& description) {
  // MSG_NOSIGNAL: a closed peer gives EPIPE here instead of killing the process.
  return transferSome(fd, POLLOUT, "write", deadline, description,
                      [&] { return SocketCallsInUse().sendBytes(fd, data, size, MSG_NOSIGNAL); });
}

}  // namespace

NetConn::NetConn(int fd, bool unixSocket, std::string description)
    : fd_(fd), unixSocket_(unixSocket), description_(std::move(description)) {}

// Takes ownership: the destructor closes `fd`.
NetConn NetConn::WrapSocket(int fd, bool unixSocket) {
  SetNonBlocking(fd);
  return NetConn(fd, unixSocket, DescribeConnection(fd, unixSocket));
}

// Defaulted here rather than in the header, where Tls is only declared: moving and destroying its
// unique_ptr needs the complete type.
NetConn::NetConn(NetConn&& other) noexcept = default;
NetConn& NetConn::operator=(NetConn&& other) noexcept = default;

NetConn::~NetConn() { (void)Close(); }

bool NetConn::isTls() const { return tls_ != nullptr; }

Result<size_t> NetConn::ReadSome(uint8_t* buffer, size_t capacity) {
  if (!isOpen()) {
    return IoError("read", description_, kClosedConnection);
  }
  // The socket is not touched, so this 0 does not mean the end of the stream.
  if (capacity == 0) {
    return size_t{0};
  }
  Clock::time_point deadline = DeadlineAfter(readTimeout_);
  if (tls_) {
    return tls_->Read(buffer, capacity, deadline, description_);
  }
  return receiveSome(fd(), buffer, capacity, deadline, description_);
}

NetConn::WriteOutcome NetConn::WriteAll(const uint8_t* data, size_t size) {
  WriteOutcome outcome;
  if (!isOpen()) {
    outcome.error = IoError("write", description_, kClosedConnection);
    return outcome;
  }
  // One deadline for the whole call, however many pieces the data goes out in.
  Clock::time_point deadline = DeadlineAfter(writeTimeout_);
  while (outcome.written < size) {
    // A send may take only part: after 4 of 10 bytes, the next round starts at data + 4 with 6
    // left.
    const uint8_t* rest = data + outcome.written;
    size_t left = size - outcome.written;
    Result<size_t> sent = tls_ ? tls_->Write(rest, left, deadline, description_)
                               : sendSome(fd(), rest, left, deadline, description_);
    if (!sent.ok()) {
      outcome.error = std::move(sent).error();
      return outcome;
    }
    outcome.written += *sent;
  }
  return outcome;
}

Status NetConn::CheckLiveness() {
  if (!isOpen()) {
    return Error::Broken(std::string(kClosedConnection));
  }
  // Bytes the TLS layer already holds have left the socket, so the peek below could not see them.
  if (tls_ && tls_->HasPending()) {
    return Error::Broken("unexpected read from socket");
  }
  while (true) {
    uint8_t byte = 0;
    // MSG_PEEK leaves the byte in place, and MSG_DONTWAIT returns at once even if the descriptor
    // were blocking.
    ssize_t count = SocketCallsInUse().receiveBytes(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count > 0) {
      return Error::Broken("unexpected read from socket");
    }
    if (count == 0) {
      return Error::Broken("EOF");
    }
    if (errno == EINTR) {
      continue;
    }
    // The good case: the peer has neither sent anything nor closed.
    if (wouldBlock(errno)) {
      return {};
    }
    return Error::Broken(SystemErrorText(errno));
  }
}

Status NetConn::Close() {
  if (!isOpen()) {
    return {};
  }
  // The TLS state goes first, while the descriptor it works over is still open.
  tls_.reset();
  if (!fd_.reset()) {
    return Error::Broken("close " + description_ + ": " + SystemErrorText(errno));
  }
  return {};
}

}  // namespace mysql::net
