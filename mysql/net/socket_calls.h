// The system calls through which the network layer uses its sockets, replaceable as one set.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace mysql::net {

// Tests put calls of their own in place to fail one the way the system does only rarely or never
// on demand: an interrupted send or receive, a failed poll or getsockopt.
struct SocketCalls {
  int (*openSocket)(int domain, int type, int protocol) = &::socket;
  int (*pollSockets)(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask) = &::ppoll;
  int (*getOption)(int fd, int level, int name, void* value, socklen_t* length) = &::getsockopt;
  ssize_t (*sendBytes)(int fd, const void* data, size_t size, int flags) = &::send;
  ssize_t (*receiveBytes)(int fd, void* buffer, size_t size, int flags) = &::recv;
};

// The calls in use: the system's own unless replaced.
const SocketCalls& SocketCallsInUse();

// Replaces the calls for every later use and returns those in use before. Only while no other
// thread uses a connection.
SocketCalls ReplaceSocketCalls(const SocketCalls& calls);

}  // namespace mysql::net
