// How a connection uses TLS: derived from the settings, applied by the network layer.
#pragma once

#include <cstdint>

namespace mysql::net {

enum class TlsMode : uint8_t {
  kNone,
  kVerify,      // verify the chain and the name to verify
  kSkipVerify,  // no verification ("preferred" too, with allowFallbackToPlaintext switched on)
};

}  // namespace mysql::net
