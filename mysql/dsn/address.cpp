/*
 * Completes a network and address in place. The network is settled first, because both the default
 * address and the need for a port depend on it.
 */
#include "mysql/dsn/address.h"

namespace mysql {
namespace {

constexpr std::string_view kDefaultPort = "3306";

// "host:port" with exactly one colon, or "[host]:port"; neither host nor port is examined.
bool hasPort(std::string_view address) {
  size_t lastColon = address.rfind(':');
  if (lastColon == std::string_view::npos) {
    return false;
  }
  if (address.find(':') == lastColon) {
    return true;
  }
  // In "[::1]:3306" the bracket closes at 4 and the last colon is at 5, so a port is present;
  // "::1" has no bracket and so no port.
  return address.front() == '[' && address.find(']') + 1 == lastColon;
}

}  // namespace

Status ApplyAddressDefaults(std::string& net, std::string& addr) {
  if (net.empty()) {
    net = "tcp";
  }
  if (addr.empty()) {
    if (net == "tcp") {
      addr = std::string(net::kLoopbackHost) + ":" + std::string(kDefaultPort);
    } else if (net == "unix") {
      addr = "/tmp/mysql.sock";
    } else {
      return Error::Refused("default addr for network '" + net + "' unknown");
    }
  }
  if (net == "tcp" && !hasPort(addr)) {
    // "db" becomes "db:3306", while "::1" is bracketed to "[::1]:3306" so that its own colons stay
    // apart from the port's.
    addr = addr.find(':') == std::string::npos ? addr + ":" + std::string(kDefaultPort)
                                               : "[" + addr + "]:" + std::string(kDefaultPort);
  }
  return {};
}

}  // namespace mysql
