// One logged-in connection to the server: the exchanges of the login and of every command, driven
// over the packet channel by one loop. Its operations return the cause of a failure alone; what
// the user is told is chosen by the handle and the cursor (ChooseUserError).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "mysql/client/command_exchange.h"
#include "mysql/client/login_exchange.h"
#include "mysql/client/packet_channel.h"
#include "mysql/client/result_head.h"
#include "mysql/dsn/settings.h"

namespace mysql {

class Connection {
 public:
  // Dial and greeting. `settings` belongs to the handle and outlives the connection; the login
  // reads it and changes nothing in it, the fallback to plain text aside (fellBackToPlaintext).
  static Result<std::unique_ptr<Connection>> Connect(const ConnectionSettings& settings);
  // The greeting over an already connected stream, handed to the login exchange, which checks
  // its TLS offer and prepares the response. A failure closes the connection.
  static Result<std::unique_ptr<Connection>> ConnectOn(net::NetConn conn, const ConnectionSettings& settings);
  // After the greeting: TLS and the authentication. A failure closes the connection.
  Status LogIn();
  // After the login: the packet limit and the variable entries. After a failure the caller,
  // having noted commandWritten(), sends the quit command.
  Status SetUpSession();

  // ConnectOn, LogIn and SetUpSession (tests, fuzzing).
  static Result<std::unique_ptr<Connection>> OpenOn(net::NetConn conn, const ConnectionSettings& settings);

  Status Ping();
  // Sends COM_QUERY and reads the result head.
  Result<ResultHead> Query(std::string_view text);

  // Carries out `exchange` from its Start() to its end over the channel: the one loop that moves
  // the bytes of every exchange. A failure that breaks the connection closes it.
  template <typename Exchange>
  Status Run(Exchange& exchange) {
    return drive(exchange, exchange.Start());
  }

  // Run for the cursor's next row, while `rows` awaits one (awaitsRow): whether a row came. Its
  // common case, a row packet that parses, takes no step of the loop; any other packet goes on
  // through the loop from there, which gives `outcome`.
  bool NextRow(RowsExchange& rows, Status& outcome) {
    Result<protocol::Bytes> packet = channel_.ReadPacket();
    if (packet.ok() && rows.TakeRow(*packet)) [[likely]] {
      return true;
    }
    return nextRowThroughTheLoop(rows, packet, outcome);
  }

  const ConnectionSettings& settings() const { return settings_; }
  // The greeting did not offer TLS and the settings let the login go on without it: the
  // handle's later connections should not ask for it either.
  bool fellBackToPlaintext() const { return fellBackToPlaintext_; }

  // Without sending anything: whether the connection, which the pool has found open, can
  // still be used.
  Status CheckLiveness();
  // Sends the quit command (outcome ignored) and closes.
  void Quit();
  bool isOpen() const { return channel_.isOpen(); }
  // Whether any byte of the current command (of the login, before the first command) went out.
  bool commandWritten() const { return channel_.commandWritten(); }

 private:
  Connection(net::NetConn conn, const ConnectionSettings& settings);

  Status readGreeting();
  bool nextRowThroughTheLoop(RowsExchange& rows, const Result<protocol::Bytes>& packet, Status& outcome);

  template <typename Exchange, typename Step>
  Status drive(Exchange& exchange, Result<Step> step) {
    while (step.ok()) {
      switch (step->kind) {
        case StepKind::kRead:
          step = exchange.Receive(channel_.ReadPacket());
          break;
        case StepKind::kSend:
          step = exchange.Continue(send(*step));
          break;
        case StepKind::kStartTls:
          step = exchange.Continue(startTls());
          break;
        case StepKind::kDone:
          return {};
      }
    }
    return failed(std::move(step).error());
  }

  template <typename Step>
  Status send(const Step& step) {
    if constexpr (std::is_same_v<Step, CommandStep>) {
      if (step.startsCommand) {
        channel_.StartCommand();
      }
    }
    return channel_.WritePacket(step.packet);
  }
  Status startTls();
  Error failed(Error cause);

  const ConnectionSettings& settings_;
  PacketChannel channel_;
  std::optional<LoginExchange> login_;  // from the greeting to the end of the login
  Result<LoginStep> stepAfterGreeting_ = LoginStep{};
  bool fellBackToPlaintext_ = false;
};

}  // namespace mysql
