/*
 * Brings a connection from dialing through greeting and login to its first commands, and ends it
 * with a quit. The greeting must be read before the login runs, because the login starts from the
 * step the greeting left behind. Failures of the public operations pass through one chooser of the
 * user's text, which looks at the step and at whether the channel has written any of the current
 * command.
 */
#include "mysql/client/connection.h"

#include "mysql/client/session_setup.h"
#include "mysql/protocol/packets.h"

namespace mysql {

Connection::Connection(NetConn conn, ConnectionSettings& settings)
    : settings_(settings), channel_(std::move(conn), settings.logger) {
  // Set before the greeting is read, so that the first read is already under the timeout; the dial
  // has a timeout of its own.
  channel_.conn().SetReadTimeout(settings.readTimeout);
  channel_.conn().SetWriteTimeout(settings.writeTimeout);
}

Result<std::unique_ptr<Connection>> Connection::Connect(ConnectionSettings& settings) {
  Result<NetConn> conn = NetConn::Dial(settings.net, settings.addr, settings.timeout);
  // No connection object exists yet, so a dial error goes out with its own text.
  if (!conn.ok()) {
    return std::move(conn).error();
  }
  return ConnectOn(std::move(*conn), settings);
}

Result<std::unique_ptr<Connection>> Connection::ConnectOn(NetConn conn, ConnectionSettings& settings) {
  std::unique_ptr<Connection> connection(new Connection(std::move(conn), settings));
  if (Status status = connection->readGreeting(); !status.ok()) {
    connection->channel_.Close();
    return connection->userError(std::move(status).error(), AttemptStep::kConnect);
  }
  return connection;
}

Status Connection::LogIn() {
  if (Status status = runLoginSteps(); !status.ok()) {
    channel_.Close();
    return userError(std::move(status).error(), AttemptStep::kLogin);
  }
  // The set-up statements are commands: their failures read as a query's.
  Status settled = SetUpSession(*this);
  if (!settled.ok()) {
    Error error = userError(std::move(settled).error(), AttemptStep::kQuery);
    Quit();  // starts a command of its own: the state above is the failed one's
    return error;
  }
  return {};
}

Result<std::unique_ptr<Connection>> Connection::OpenOn(NetConn conn, ConnectionSettings& settings) {
  Result<std::unique_ptr<Connection>> connection = ConnectOn(std::move(conn), settings);
  if (!connection.ok()) {
    return connection;
  }
  if (Status status = (*connection)->LogIn(); !status.ok()) {
    return std::move(status).error();
  }
  return connection;
}

Status Connection::Ping() {
  Status status = sendCommand(protocol::kComPing, "");
  // The reply is awaited only after a complete send; otherwise the write error stands as the
  // ping's outcome.
  if (status.ok()) {
    status = readOk();
  }
  if (!status.ok()) {
    return userError(std::move(status).error(), AttemptStep::kPing);
  }
  return {};
}

// Passes no final decision, so only the error's kind and the state choose the text: a broken
// stream reads "invalid connection" at a ping but "driver: bad connection" at the greeting.
Error Connection::userError(Error cause, AttemptStep step) const {
  return ChooseUserError(std::move(cause), AttemptState{step, commandWritten(), settings_.rejectReadOnly});
}

Status Connection::readOk() {
  Result<protocol::Bytes> packet = channel_.ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  return protocol::ReadOkOrErr(*packet);
}

Status Connection::sendCommand(uint8_t command, std::string_view argument) {
  // Must come before the write, so that commandWritten() speaks of this command and not the
  // previous one.
  channel_.StartCommand();
  return channel_.WritePacket(protocol::BuildCommandPayload(command, argument));
}

Status Connection::CheckLiveness() { return channel_.conn().CheckLiveness(); }

void Connection::Quit() {
  // A channel already closed by a failure gets no quit packet.
  if (channel_.isOpen()) {
    channel_.StartCommand();
    (void)channel_.WritePacket(protocol::BuildCommandPayload(protocol::kComQuit, ""));
  }
  channel_.Close();
}

}  // namespace mysql
