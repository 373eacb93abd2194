// Splitting a network address into host and port, as both the connection string and the dial do.
#pragma once

#include <string_view>

namespace mysql {

struct HostPort {
  std::string_view host;
  std::string_view port;        // may be empty
  std::string_view problem;     // why the address does not split; empty when it does
  bool splits() const { return problem.empty(); }
};

// "host:port" with exactly one colon, or "[host]:port"; no other "[" or "]" anywhere.
HostPort SplitHostPort(std::string_view address);

}  // namespace mysql
