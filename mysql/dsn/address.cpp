#include "mysql/dsn/address.h"

namespace mysql {
namespace {

constexpr std::string_view kDefaultPort = "3306";

}  // namespace

Status ApplyAddressDefaults(std::string& net, std::string& addr) {
  if (net.empty()) {
    net = "tcp";
  }
  if (addr.empty()) {
    if (net == "tcp") {
      addr = "127.0.0.1:3306";
    } else if (net == "unix") {
      addr = "/tmp/mysql.sock";
    } else {
      return Error("default addr for network '" + net + "' unknown");
    }
  }
  if (net == "tcp" && !SplitHostPort(addr).splits()) {
    addr = addr.find(':') == std::string::npos ? addr + ":" + std::string(kDefaultPort)
                                               : "[" + addr + "]:" + std::string(kDefaultPort);
  }
  return {};
}

}  // namespace mysql
