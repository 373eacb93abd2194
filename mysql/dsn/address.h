// Network addresses of the connection string's head.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/net/host_port.h"

namespace mysql {

// An empty network becomes "tcp"; an empty address the network's default ("127.0.0.1:3306" for
// tcp, "/tmp/mysql.sock" for unix, refused for any other); on tcp a missing port becomes 3306.
Status ApplyAddressDefaults(std::string& net, std::string& addr);

}  // namespace mysql
