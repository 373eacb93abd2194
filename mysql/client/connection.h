// One logged-in connection to the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/client/attempt_rule.h"
#include "mysql/client/login_exchange.h"
#include "mysql/client/packet_channel.h"
#include "mysql/client/result_head.h"
#include "mysql/dsn/settings.h"

namespace mysql {

class Connection {
 public:
  // Dial and greeting; a stream that broke before the greeting gives "driver: bad connection".
  // `settings` belongs to the handle and outlives the connection; a fallback to plain text
  // switches TLS off in it for later connections too.
  static Result<std::unique_ptr<Connection>> Connect(ConnectionSettings& settings);
  // The greeting over an already connected stream, handed to the login exchange, which checks
  // its TLS offer and prepares the response.
  static Result<std::unique_ptr<Connection>> ConnectOn(NetConn conn, ConnectionSettings& settings);
  // After the greeting: TLS, login, packet limit, variable entries. A failure closes the connection.
  Status LogIn();

  // ConnectOn and LogIn (tests, fuzzing).
  static Result<std::unique_ptr<Connection>> OpenOn(NetConn conn, ConnectionSettings& settings);

  Status Ping();
  // Sends COM_QUERY and reads the result head.
  Result<ResultHead> Query(std::string_view text);
  // Sends a statement and discards whatever it returns.
  Status Exec(std::string_view text);

  // Used by the result cursor and the session set-up.
  PacketChannel& channel() { return channel_; }
  const ConnectionSettings& settings() const { return settings_; }
  // Reads and throws away the rest of a result whose head has been read, and the further result
  // sets its end announces: its rows up to their EOF first, unless `endStatus` gives the status
  // its end already had (ResultHead::endStatus, or the rows' EOF).
  Status DrainResults(std::optional<uint16_t> endStatus);

  // Without sending anything: whether the connection, which the pool has found open, can
  // still be used.
  Status CheckLiveness();
  // Sends the quit command (outcome ignored) and closes.
  void Quit();
  bool isOpen() const { return channel_.isOpen(); }
  // Whether any byte of the current command (of the login, before the first command) went out.
  bool commandWritten() const { return channel_.commandWritten(); }

 private:
  Connection(NetConn conn, ConnectionSettings& settings);

  // Reads the greeting and hands it to the login exchange. With a fallback to plain text, TLS is
  // switched off in the handle's settings, for this and every later connection.
  Status readGreeting();
  // Carries out the exchange's steps, from the one after the greeting, until it is done or fails.
  Status runLoginSteps();
  Status sendCommand(uint8_t command, std::string_view argument);
  // What the user is told of `cause`, a failure at `step` of this connection's public operations.
  Error userError(Error cause, AttemptStep step) const;
  Status readOk();
  Result<ResultHead> readResultHead();
  Result<ResultHead> sendQuery(std::string_view text);  // Query without the user's text chosen
  Result<uint16_t> skipRows();                          // the rows up to their EOF; that EOF's status
  // Sends the empty packet that ends a file without content, reads the server's answer and
  // gives `refusal`: no file is ever sent.
  Error answerLocalFileWithNothing(const Error& refusal);

  ConnectionSettings& settings_;
  PacketChannel channel_;
  std::optional<LoginExchange> login_;  // from the greeting to the end of the login
  LoginStep stepAfterGreeting_;
};

}  // namespace mysql
