/*
 * Listens on a loopback port and hands out accepted clients as owning descriptors. A pipe beside
 * the listening socket carries the stop signal: Accept polls both, and a byte written by Stop
 * wakes it from another thread. That byte is not read back, so a stopped listener stays stopped.
 */
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cardroll::testing {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and leave it
  // empty.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { reset(); }

// The caller takes over closing the descriptor.
int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Cleared so that a second reset or the destructor cannot close a number the system has since
    // given to another file.
    fd_ = -1;
  }
}

LoopbackListener::LoopbackListener(const std::string& ip, int backlog) : ip_(ip) {
  bool v6 = ip.find(':') != std::string::npos;
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, ip.c_str(), &address->sin6_addr);
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &address->sin_addr);
    length = sizeof *address;
  }
  // The storage was zeroed, so bind asks for port 0 and the system picks one, which getsockname
  // then reads back. The pipe comes last, so no failing step leaves its ends open.
  int stop[2];
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    return;
  }
  stopRead_ = Fd(stop[0]);
  stopWrite_ = Fd(stop[1]);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // Set last, so ok() is true only once the port and the stop pipe are ready.
  fd_ = std::move(fd);
}

std::string LoopbackListener::address() const {
  bool v6 = ip_.find(':') != std::string::npos;
  return (v6 ? "[" + ip_ + "]" : ip_) + ":" + std::to_string(port_);
}

Fd LoopbackListener::Accept(std::chrono::milliseconds patience) {
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
  int timeout = patience.count() < 0 ? -1 : static_cast<int>(patience.count());
  int ready;
  // A signal restarts the wait with the full timeout.
  while ((ready = ::poll(fds, 2, timeout)) < 0 && errno == EINTR) {
  }
  // A stop wins over a client that is waiting at the same moment.
  if (ready <= 0 || fds[1].revents != 0 || fds[0].revents == 0) {
    return Fd();
  }
  return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void LoopbackListener::Stop() {
  char byte = 1;
  (void)!::write(stopWrite_.get(), &byte, 1);
}

bool LoopbackListener::stopped() const {
  // Looks without waiting and leaves the byte in the pipe for the other waiters.
  pollfd signal{stopRead_.get(), POLLIN, 0};
  return ::poll(&signal, 1, 0) == 1;
}

}  // namespace cardroll::testing
