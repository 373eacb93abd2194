#include "mysql/client/connection.h"

#include "mysql/protocol/packets.h"
#include "mysql/quote.h"

namespace mysql {
namespace {

// The prefix of a local-file name that asks for a registered reader rather than a file.
constexpr std::string_view kReaderPrefix = "Reader::";

bool startsWith(protocol::Bytes payload, uint8_t header) { return !payload.empty() && payload[0] == header; }

Error columnCountMismatch(size_t announced, size_t described) {
  return Error(ErrorKind::kProtocol, "column count mismatch: the result announced " +
                                         std::to_string(announced) + " columns and described " +
                                         std::to_string(described));
}

// The error of a local-file request; no file is ever sent.
Error localFileRefusal(std::string_view name) {
  for (size_t at = name.find(kReaderPrefix); at != std::string_view::npos; at = name.find(kReaderPrefix, at + 1)) {
    if (at == 0 || name[at - 1] == '/') {
      return Error::Refused("reader '" + EscapeControls(name.substr(at + kReaderPrefix.size())) +
                            "' is not registered");
    }
  }
  size_t first = name.find_first_not_of('"');
  size_t last = name.find_last_not_of('"');
  std::string_view file = first == std::string_view::npos ? "" : name.substr(first, last - first + 1);
  return Error::Refused("local file '" + EscapeControls(file) + "' is not registered");
}

}  // namespace

Connection::Connection(NetConn conn, ConnectionSettings& settings)
    : settings_(settings), channel_(std::move(conn), settings.logger) {
  channel_.conn().SetReadTimeout(settings.readTimeout);
  channel_.conn().SetWriteTimeout(settings.writeTimeout);
}

Result<std::unique_ptr<Connection>> Connection::Connect(ConnectionSettings& settings) {
  Result<NetConn> conn = NetConn::Dial(settings.net, settings.addr, settings.timeout);
  if (!conn.ok()) {
    return std::move(conn).error();
  }
  return ConnectOn(std::move(*conn), settings);
}

Result<std::unique_ptr<Connection>> Connection::ConnectOn(NetConn conn, ConnectionSettings& settings) {
  std::unique_ptr<Connection> connection(new Connection(std::move(conn), settings));
  if (Status status = connection->readGreeting(); !status.ok()) {
    connection->channel_.Close();
    return std::move(status).error();
  }
  return connection;
}

Status Connection::LogIn() {
  if (Status status = runLoginSteps(); !status.ok()) {
    channel_.Close();
    return status;
  }
  channel_.SetReadLimit(kSessionReadLimit);
  Status settled = applyPacketLimit();
  if (settled.ok()) {
    settled = applyVariableEntries();
  }
  if (!settled.ok()) {
    Quit();
  }
  return settled;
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
  if (status.ok()) {
    status = readOk();
  }
  return status;
}

Status Connection::readOk() {
  Result<protocol::Bytes> packet = channel_.ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  if (protocol::IsOk(*packet)) {
    Result<protocol::OkPacket> ok = protocol::ParseOk(*packet);
    return ok.ok() ? Status() : Status(std::move(ok).error());
  }
  if (protocol::IsErr(*packet)) {
    return protocol::ParseErr(*packet);
  }
  return MalformedPacket();
}

Status Connection::sendCommand(uint8_t command, std::string_view argument) {
  channel_.StartCommand();
  Status status = channel_.WritePacket(protocol::BuildCommandPayload(command, argument));
  if (!status.ok() && status.error().breaksConnection() && !channel_.commandWritten()) {
    return Error::Broken(std::string(kDriverBadConnection));
  }
  return status;
}

Result<ResultHead> Connection::Query(std::string_view text) { return sendQuery(text); }

Result<ResultHead> Connection::sendQuery(std::string_view text) {
  if (Status status = sendCommand(protocol::kComQuery, text); !status.ok()) {
    return std::move(status).error();
  }
  return readResultHead();
}

Result<ResultHead> Connection::readResultHead() {
  Result<protocol::Bytes> packet = channel_.ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  if (protocol::IsOk(*packet)) {
    Result<protocol::OkPacket> ok = protocol::ParseOk(*packet);
    if (!ok.ok()) {
      return std::move(ok).error();
    }
    return ResultHead{{}, ok->status};
  }
  if (protocol::IsErr(*packet)) {
    return protocol::ParseErr(*packet);
  }
  if (startsWith(*packet, protocol::kLocalInfileHeader)) {
    return refuseLocalFile(protocol::ReadLocalInfileName(*packet)).error();
  }
  Result<uint64_t> count = protocol::ParseColumnCount(*packet);
  if (!count.ok()) {
    channel_.Close();
    return count.error().withKind(ErrorKind::kProtocol);
  }
  return readColumnDefinitions(*count);
}

Result<ResultHead> Connection::readColumnDefinitions(uint64_t count) {
  ResultHead head;
  while (true) {
    Result<protocol::Bytes> definition = channel_.ReadPacket();
    if (!definition.ok()) {
      return std::move(definition).error();
    }
    if (protocol::IsEof(*definition)) {
      break;
    }
    if (head.columns.size() == count) {
      channel_.Close();
      return columnCountMismatch(count, head.columns.size() + 1);
    }
    Result<protocol::ColumnDefinition> column =
        protocol::ParseColumnDefinition(*definition, settings_.columnsWithAlias);
    if (!column.ok()) {
      channel_.Close();
      return column.error().withKind(ErrorKind::kProtocol);
    }
    head.columns.push_back(std::move(*column));
  }
  if (head.columns.size() != count) {
    channel_.Close();
    return columnCountMismatch(count, head.columns.size());
  }
  return head;
}

Status Connection::refuseLocalFile(std::string_view name) {
  Error refusal = localFileRefusal(name);
  // An empty packet ends the (absent) file; the server's answer to it is read and dropped.
  if (Status status = channel_.WritePacket(""); !status.ok()) {
    return status;
  }
  Result<protocol::Bytes> answer = channel_.ReadPacket();
  if (!answer.ok()) {
    return std::move(answer).error();
  }
  return refusal;
}

Result<uint16_t> Connection::DiscardRows() {
  while (true) {
    Result<protocol::Bytes> packet = channel_.ReadPacket();
    if (!packet.ok()) {
      return std::move(packet).error();
    }
    if (protocol::IsEof(*packet)) {
      return protocol::ParseEof(*packet).status;
    }
    if (protocol::IsErr(*packet)) {
      return protocol::ParseErr(*packet);
    }
  }
}

Result<uint16_t> Connection::discardRows(const ResultHead& head) {
  return head.columns.empty() ? Result<uint16_t>(head.status) : DiscardRows();
}

Status Connection::DiscardMoreResults(uint16_t status) {
  while ((status & protocol::kServerMoreResultsExist) != 0) {
    Result<ResultHead> head = readResultHead();
    if (!head.ok()) {
      return std::move(head).error();
    }
    Result<uint16_t> end = discardRows(*head);
    if (!end.ok()) {
      return std::move(end).error();
    }
    status = *end;
  }
  return {};
}

Status Connection::DiscardRowsAndMoreResults() {
  Result<uint16_t> end = DiscardRows();
  if (!end.ok()) {
    return std::move(end).error();
  }
  return DiscardMoreResults(*end);
}

Status Connection::DiscardResult(const ResultHead& head) {
  return head.columns.empty() ? DiscardMoreResults(head.status) : DiscardRowsAndMoreResults();
}

Status Connection::Exec(std::string_view text) {
  Result<ResultHead> head = sendQuery(text);
  if (!head.ok()) {
    return std::move(head).error();
  }
  return DiscardResult(*head);
}

Status Connection::CheckLiveness() { return channel_.conn().CheckLiveness(); }

void Connection::Quit() {
  if (channel_.isOpen()) {
    channel_.StartCommand();
    (void)channel_.WritePacket(protocol::BuildCommandPayload(protocol::kComQuit, ""));
  }
  channel_.Close();
}

}  // namespace mysql
