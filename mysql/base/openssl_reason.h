// OpenSSL's reason for its latest failure, for the TLS layer and the public-key reader alike.
#pragma once

#include <openssl/err.h>

#include <string>

namespace mysql {

// The reason of the latest error in OpenSSL's queue (the one nearest the failed call), with its
// error code; the queue is emptied so that it cannot confuse a later call on this thread.
inline std::string TakeOpenSslReason(unsigned long& code) {
  code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

inline std::string TakeOpenSslReason() {
  unsigned long code = 0;
  return TakeOpenSslReason(code);
}

}  // namespace mysql
