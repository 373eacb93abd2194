// Name resolution bounded by a deadline.
#pragma once

#include <netdb.h>

#include <string>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/net/socket_wait.h"

namespace mysql::net {

// The shape of getaddrinfo. Tests put a resolver of their own in its place so that no query
// ever leaves the host.
using LookupFunction = int (*)(const char* host, const char* service, const addrinfo* hints,
                               addrinfo** result);

// Replaces the resolver for every later lookup and returns the one in use before.
LookupFunction ReplaceLookupFunction(LookupFunction lookup);

enum class LookupFailure { kNone, kTimedOut, kFailed };

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

struct LookupOutcome {
  std::vector<SocketAddress> addresses;  // in the resolver's order, port zero
  LookupFailure failure = LookupFailure::kNone;
  std::string reason;  // for kFailed: "no such host" or the resolver's own text
};

// Resolves `host` to stream addresses of `family` (AF_UNSPEC, AF_INET or AF_INET6). With a
// deadline the resolver runs on a helper thread and is abandoned when the deadline passes.
LookupOutcome LookupHost(const std::string& host, int family, Clock::time_point deadline);

}  // namespace mysql::net
