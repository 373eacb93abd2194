#include "mysql/dsn/address.h"

namespace mysql {
namespace {

constexpr std::string_view kDefaultPort = "3306";

}  // namespace

std::optional<HostPort> SplitHostPort(std::string_view address) {
  size_t lastColon = address.rfind(':');
  if (lastColon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host;
  size_t hostEnd = 0;  // no "[" may follow the host's opening, no "]" its end
  size_t hostStart = 0;
  if (address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 != lastColon) {
      return std::nullopt;
    }
    host = address.substr(1, close - 1);
    hostStart = 1;
    hostEnd = close + 1;
  } else {
    host = address.substr(0, lastColon);
    if (host.find(':') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (address.find('[', hostStart) != std::string_view::npos ||
      address.find(']', hostEnd) != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{host, address.substr(lastColon + 1)};
}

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
  if (net == "tcp" && !SplitHostPort(addr)) {
    addr = addr.find(':') == std::string::npos ? addr + ":" + std::string(kDefaultPort)
                                              : "[" + addr + "]:" + std::string(kDefaultPort);
  }
  return {};
}

}  // namespace mysql
