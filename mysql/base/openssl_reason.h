// OpenSSL's reason for its latest failure, for the TLS layer, the public-key reader and the digests
// alike.
#pragma once

#include <openssl/err.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "mysql/base/error.h"

namespace mysql {

// OpenSSL's latest failure, taken from its queue; the queue is emptied so that it cannot confuse a
// later call on this thread. The caller clears errno before the failed call.
struct OpenSslFailure {
  unsigned long code = 0;  // the latest error, the one nearest the failed call; 0: none queued
  // An allocation failed on the way: the later steps report it as their own failure ("internal
  // error", "ASN1 lib", "initialization error"), but memory is the cause. Not every failed
  // allocation is queued; malloc's errno is the sign of the others.
  bool outOfMemory = false;
  std::string reason;  // the latest error's reason
};

inline OpenSslFailure TakeOpenSslFailure() {
  OpenSslFailure failure;
  failure.outOfMemory = errno == ENOMEM;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    failure.code = code;
    failure.outOfMemory = failure.outOfMemory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
  }
  if (failure.code == 0) {
    failure.reason = "unknown error";
  } else {
    const char* reason = ERR_reason_error_string(failure.code);
    failure.reason = reason != nullptr ? reason : "error code " + std::to_string(failure.code);
  }
  return failure;
}

// The error of a failed OpenSSL call: out of memory when an allocation failed on the way, else of
// `kind`, `prefix` followed by OpenSSL's reason.
inline Error TakeOpenSslError(ErrorKind kind, std::string_view prefix) {
  OpenSslFailure failure = TakeOpenSslFailure();
  if (failure.outOfMemory) {
    return Error::OutOfMemory();
  }
  return Error(kind, std::string(prefix) + failure.reason);
}

}  // namespace mysql
