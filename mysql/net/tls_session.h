// The TLS state of a connection, shared by the handshake and the connection's reads and writes.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "mysql/net/net_conn.h"
#include "mysql/net/socket_wait.h"

namespace mysql::net {

struct NetConn::Tls {
  SSL* ssl = nullptr;

  Tls() = default;
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() { SSL_free(ssl); }

  // At least one byte of plain text, or 0 when the peer has ended the stream.
  Result<size_t> Read(uint8_t* buffer, size_t capacity, Clock::time_point deadline,
                      const std::string& description);
  // Some of the bytes (at least one), or the error.
  Result<size_t> Write(const uint8_t* data, size_t size, Clock::time_point deadline,
                       const std::string& description);
  // Decrypted bytes already waiting inside the TLS layer.
  bool HasPending() const { return SSL_pending(ssl) > 0; }
};

}  // namespace mysql::net
