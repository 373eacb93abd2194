/*
 * Splits at the last colon, then checks that brackets and other colons stand only where allowed;
 * the results are views into the caller's text, which must outlive them.
 */
#include "mysql/net/host_port.h"

namespace mysql::net {
namespace {

HostPort unsplittable(std::string_view problem) { return HostPort{{}, {}, problem}; }

}  // namespace

HostPort SplitHostPort(std::string_view address) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t lastColon = address.rfind(':');
  if (lastColon == std::string_view::npos) {
    return unsplittable(kMissingPort);
  }
  std::string_view host;
  size_t noOpeningFrom = 0;  // no "[" may stand at or after this position
  size_t noClosingFrom = 0;  // nor "]"
  // front() is defined here: a colon was found, so the address is not empty.
  if (address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) {
      return unsplittable("missing ']' in address");
    }
    // In "[::1]:3306" the bracket closes at 4 and the last colon is at 5. "[::1]" has its last
    // colon inside the brackets and lacks a port; "[::1]:33:06" has one colon too many.
    if (close + 1 != lastColon) {
      bool colonFollows = close + 1 < address.size() && address[close + 1] == ':';
      return unsplittable(colonFollows ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, close - 1);
    // The searches below start past the one permitted pair.
    noOpeningFrom = 1;
    noClosingFrom = close + 1;
  } else {
    host = address.substr(0, lastColon);
    if (host.find(':') != std::string_view::npos) {
      return unsplittable(kTooManyColons);
    }
  }
  if (address.find('[', noOpeningFrom) != std::string_view::npos) {
    return unsplittable("unexpected '[' in address");
  }
  if (address.find(']', noClosingFrom) != std::string_view::npos) {
    return unsplittable("unexpected ']' in address");
  }
  return HostPort{host, address.substr(lastColon + 1), {}};
}

}  // namespace mysql::net
