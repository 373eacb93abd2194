// Splitting a network address into host and port, as both the connection string and the dial do.
#pragma once

#include <string_view>

namespace mysql::net {

// This machine, where an address names no host: the default address of tcp, and the host
// that an address with an empty host part (":3306") is dialled on.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kLoopbackHostIpv6 = "::1";

struct HostPort {
  std::string_view host;
  std::string_view port;     // may be empty
  std::string_view problem;  // why the address does not split; empty when it does
  bool splits() const { return problem.empty(); }
};

// "host:port" with exactly one colon, or "[host]:port"; no other "[" or "]" anywhere.
HostPort SplitHostPort(std::string_view address);

}  // namespace mysql::net
