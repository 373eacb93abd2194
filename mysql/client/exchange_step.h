// What an exchange asks its driver to do next: the one vocabulary of the login and the commands,
// so that one loop in Connection moves the bytes of both.
#pragma once

#include <cstdint>

namespace mysql {

enum class StepKind : uint8_t {
  kSend,      // write the step's packet, then ask Continue()
  kStartTls,  // run the TLS handshake on the stream, then ask Continue() (the login only)
  kRead,      // read the server's next packet and hand it to Receive()
  kDone,      // the exchange has what it waited for
};

}  // namespace mysql
