// One logged-in connection to the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/client/packet_channel.h"
#include "mysql/error.h"
#include "mysql/protocol/handshake.h"
#include "mysql/protocol/results.h"
#include "mysql/settings.h"

namespace mysql {

// The head of a text result: its columns. A count of zero means the statement returned an OK.
struct ResultHead {
  std::vector<protocol::ColumnDefinition> columns;
  uint16_t status = 0;  // of the OK packet when there are no columns
};

class Connection {
 public:
  // Dial, greeting, TLS, login, packet limit, variable entries. A broken greeting is repeatable.
  // `settings` belongs to the handle and outlives the connection; a fallback to plain text
  // switches TLS off in it for later connections too.
  static Result<std::unique_ptr<Connection>> Open(ConnectionSettings& settings);

  // Over an already connected stream (tests, fuzzing).
  static Result<std::unique_ptr<Connection>> OpenOn(NetConn conn, ConnectionSettings& settings);

  Status Ping();
  // Sends COM_QUERY and reads the result head.
  Result<ResultHead> Query(std::string_view text);
  // Sends a statement and discards whatever it returns.
  Status Exec(std::string_view text);

  // Used by the result cursor.
  PacketChannel& channel() { return channel_; }
  const ConnectionSettings& settings() const { return settings_; }
  // Reads and throws away rows up to the closing EOF; returns that EOF's status.
  Result<uint16_t> DiscardRows();
  // Reads and throws away the further result sets that `status` announces.
  Status DiscardMoreResults(uint16_t status);
  // Reads and throws away the rows up to the closing EOF, then the further result sets it announces.
  Status DiscardRowsAndMoreResults();
  // Reads and throws away the rest of a result whose head has been read, and any further ones.
  Status DiscardResult(const ResultHead& head);

  // The server's error of an ERR packet in answer to a lent connection's query; with
  // rejectReadOnly, 1290 and 1792 instead quit the connection and give a repeatable error.
  Error MakeQueryError(protocol::Bytes payload);

  // Without sending anything: whether the connection, which the pool has found open, can
  // still be used.
  Status CheckLiveness();
  // Sends the quit command (outcome ignored) and closes.
  void Quit();
  bool isOpen() const { return channel_.isOpen(); }

 private:
  Connection(NetConn conn, ConnectionSettings& settings);

  Status readGreeting();
  Status checkTlsOffer();
  Status login();
  Result<std::string> greetingAuthResponse(std::string& method);
  Status writeHandshakeResponse(std::string_view authResponse, std::string_view method);
  Status finishAuthentication(std::string method, std::string scramble);
  struct AuthReply {
    enum Kind : uint8_t { kOk, kMoreData, kSwitch } kind = kOk;
    std::string data;    // more data, or the switch's new scramble
    std::string method;  // of a switch
  };
  Result<AuthReply> readAuthReply();
  Result<std::optional<std::string>> querySingleValue(std::string_view text);
  Status setNames(std::string_view charsets);
  Status cachingSha2Continuation(std::string_view data, std::string_view scramble);
  Status sendEncryptedPassword(std::string_view pemData, std::string_view scramble,
                               std::string_view noPemMessage);
  Status readOk();
  Status applyPacketLimit();
  Status applyVariableEntries();
  Status sendCommand(uint8_t command, std::string_view argument);
  // `lent`: the query of a lent connection, to which rejectReadOnly applies; otherwise one of
  // the statements that set a connection up.
  Result<ResultHead> sendQuery(std::string_view text, bool lent);
  Result<ResultHead> readResultHead(bool lent);
  // The `count` column definitions and the EOF after them.
  Result<ResultHead> readColumnDefinitions(uint64_t count);
  Result<uint16_t> discardRows(const ResultHead& head);  // the rows, if any; the closing status
  Status refuseLocalFile(std::string_view name);
  bool tlsActive() const;

  ConnectionSettings& settings_;
  PacketChannel channel_;
  protocol::Greeting greeting_;
};

}  // namespace mysql
