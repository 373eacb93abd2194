#include "mysql/client/connection.h"

#include "mysql/client/session_setup.h"
#include "mysql/protocol/packets.h"

namespace mysql {

Connection::Connection(net::NetConn conn, const ConnectionSettings& settings)
    : settings_(settings), channel_(std::move(conn), settings.logger) {
  channel_.conn().SetReadTimeout(settings.readTimeout);
  channel_.conn().SetWriteTimeout(settings.writeTimeout);
}

Result<std::unique_ptr<Connection>> Connection::Connect(const ConnectionSettings& settings) {
  Result<net::NetConn> conn = net::NetConn::Dial(settings.net, settings.addr, settings.timeout);
  if (!conn.ok()) {
    return std::move(conn).error();
  }
  return ConnectOn(std::move(*conn), settings);
}

Result<std::unique_ptr<Connection>> Connection::ConnectOn(net::NetConn conn,
                                                          const ConnectionSettings& settings) {
  std::unique_ptr<Connection> connection(new Connection(std::move(conn), settings));
  if (Status status = connection->readGreeting(); !status.ok()) {
    connection->channel_.Close();
    return std::move(status).error();
  }
  return connection;
}

// The greeting alone, so that a stream that breaks before it can be told apart from the login.
Status Connection::readGreeting() {
  login_.emplace(settings_, channel_.conn().isUnix());
  stepAfterGreeting_ = login_->Receive(channel_.ReadPacket());
  if (!stepAfterGreeting_.ok()) {
    return stepAfterGreeting_.error();
  }
  fellBackToPlaintext_ = login_->fellBackToPlaintext();
  return {};
}

// Every outcome goes back into the exchange, which alone says whether the login goes on.
Status Connection::LogIn() {
  Status status = drive(*login_, std::move(stepAfterGreeting_));
  login_.reset();
  if (!status.ok()) {
    channel_.Close();
  }
  return status;
}

Status Connection::SetUpSession() {
  channel_.SetReadLimit(kSessionReadLimit);
  SessionSetupExchange setup(settings_);
  if (Status status = Run(setup); !status.ok()) {
    return status;
  }
  channel_.SetPacketLimit(setup.packetLimit());
  return {};
}

Result<std::unique_ptr<Connection>> Connection::OpenOn(net::NetConn conn,
                                                       const ConnectionSettings& settings) {
  Result<std::unique_ptr<Connection>> connection = ConnectOn(std::move(conn), settings);
  if (!connection.ok()) {
    return connection;
  }
  if (Status status = (*connection)->LogIn(); !status.ok()) {
    return std::move(status).error();
  }
  if (Status status = (*connection)->SetUpSession(); !status.ok()) {
    (*connection)->Quit();
    return std::move(status).error();
  }
  return connection;
}

Status Connection::Ping() {
  PingExchange ping;
  return Run(ping);
}

Result<ResultHead> Connection::Query(std::string_view text) {
  QueryExchange query(text, settings_.columnsWithAlias);
  if (Status status = Run(query); !status.ok()) {
    return std::move(status).error();
  }
  return query.TakeHead();
}

bool Connection::nextRowThroughTheLoop(RowsExchange& rows, const Result<protocol::Bytes>& packet,
                                       Status& outcome) {
  outcome = drive(rows, rows.Receive(packet));
  return outcome.ok() && rows.onRow();
}

Status Connection::startTls() { return channel_.conn().StartTls(settings_.tlsMode, settings_.tlsServerName); }

Error Connection::failed(Error cause) {
  if (cause.breaksConnection() && channel_.isOpen()) {
    channel_.Close();
  }
  return cause;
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
