// Network addresses of the connection string's head.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mysql/error.h"

namespace mysql {

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "host:port" with exactly one colon, or "[host]:port"; the port may be empty. None otherwise.
std::optional<HostPort> SplitHostPort(std::string_view address);

// An empty network becomes "tcp"; an empty address the network's default ("127.0.0.1:3306" for
// tcp, "/tmp/mysql.sock" for unix, refused for any other); on tcp a missing port becomes 3306.
Status ApplyAddressDefaults(std::string& net, std::string& addr);

}  // namespace mysql
