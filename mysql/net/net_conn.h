// A stream connection to the server over TCP or a unix socket, optionally upgraded to TLS, with
// the time limits of the settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mysql/base/error.h"
#include "mysql/net/tls_mode.h"
#include "mysql/net/unique_fd.h"

namespace mysql::net {

class NetConn {
 public:
  // Connects to the address on the network: "tcp", "tcp4", "tcp6" (host:port, host resolved and
  // its addresses tried in turn, keep-alive on) or "unix" (a socket path). With timeout above
  // zero the whole dial, name resolution included, must finish in that time; below zero every
  // dial fails at once. Errors read "dial <network> <address>: <reason>", e.g.
  // "dial tcp 127.0.0.1:1: connect: connection refused", "dial tcp: lookup nohost: no such host",
  // "dial TCP: unknown network TCP", "dial tcp 10.0.0.1:3306: i/o timeout".
  static Result<NetConn> Dial(const std::string& network, const std::string& address,
                              std::chrono::nanoseconds timeout);

  // Wraps a connected socket (tests, fuzzing).
  static NetConn WrapSocket(int fd, bool unixSocket);

  NetConn(NetConn&& other) noexcept;
  // Drops this connection's TLS state and socket first, as Close does, errors ignored.
  NetConn& operator=(NetConn&& other) noexcept;
  NetConn(const NetConn&) = delete;
  NetConn& operator=(const NetConn&) = delete;
  ~NetConn();

  // Bound each later read or write call, from its start; zero or less: no bound.
  void SetReadTimeout(std::chrono::nanoseconds timeout) { readTimeout_ = timeout; }
  void SetWriteTimeout(std::chrono::nanoseconds timeout) { writeTimeout_ = timeout; }

  // Reads at least one byte and at most `capacity`; 0 at the end of the stream. Errors are
  // broken-connection errors naming the operation and the reason ("read tcp A->B: i/o timeout").
  Result<size_t> ReadSome(uint8_t* buffer, size_t capacity);

  // Writes every byte. On failure, `written` says how many went out before it.
  struct WriteOutcome {
    size_t written = 0;
    std::optional<Error> error;
  };
  WriteOutcome WriteAll(const uint8_t* data, size_t size);

  // TLS client handshake on the connection, offering TLS 1.2 and 1.3. kVerify checks the chain
  // against the system's trusted roots and the certificate against serverName (a host name or
  // an IP address), sending it as SNI unless it is an IP address; without a name it fails.
  // kSkipVerify verifies nothing and send no name. Errors are the TLS layer's.
  Status StartTls(TlsMode mode, const std::optional<std::string>& serverName);

  // Without waiting and without sending anything: ok when nothing is there to read; otherwise
  // the reason ("EOF", "unexpected read from socket", or the system's error).
  Status CheckLiveness();

  bool isTls() const;
  bool isUnix() const { return unixSocket_; }
  bool isOpen() const { return fd_.isOpen(); }
  int fd() const { return fd_.get(); }

  // Closes the socket (and TLS state) at once; safe to call twice. Returns the system's error
  // when closing fails.
  Status Close();

 private:
  NetConn(int fd, bool unixSocket, std::string description);

  struct Tls;
  // Before fd_: a move assignment then frees the old TLS state before it closes the old socket.
  std::unique_ptr<Tls> tls_;
  UniqueFd fd_;
  bool unixSocket_ = false;
  std::string description_;  // "tcp 127.0.0.1:5000->127.0.0.1:3306" for error texts
  std::chrono::nanoseconds readTimeout_{0};
  std::chrono::nanoseconds writeTimeout_{0};
};

}  // namespace mysql::net
