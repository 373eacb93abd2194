// OpenSSL's transport over our socket: the same reads and writes as the plain connection's.
#pragma once

#include <openssl/bio.h>

namespace mysql::net {

// A BIO over the connected non-blocking socket `fd`, which it does not own. Its writes send with
// MSG_NOSIGNAL, so that a peer that has gone gives EPIPE instead of killing the process; a read
// or write that would block asks to be retried, as the library's socket BIO does.
BIO* NewSocketBio(int fd);

}  // namespace mysql::net
