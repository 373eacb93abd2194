// The system's trusted roots for verifying a server's certificate chain.
#pragma once

#include <openssl/ssl.h>

namespace mysql::net {

// Trusts what OpenSSL's default verify paths name (SSL_CERT_DIR and SSL_CERT_FILE, else the
// library's built-in places), without parsing the whole bundle file before each handshake: the
// hashed directory is asked first, one issuer at a time, and the bundle file is read (once per
// process) only when a chain cannot be verified without it. Only regular files are read: a FIFO, a
// device or a directory in either place counts as missing, so that none can hold the program up.
// False when the context cannot be set up.
bool TrustSystemRoots(SSL_CTX* context);

}  // namespace mysql::net
