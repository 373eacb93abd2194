// A statement and its results over the connection: the head, and throwing away what is not read.
#include "mysql/client/connection.h"
#include "mysql/protocol/packets.h"

namespace mysql {

// Stops after the head: when there are columns, their rows are still on the connection and must be
// read or drained before the next command.
Result<ResultHead> Connection::Query(std::string_view text) {
  Result<ResultHead> head = sendQuery(text);
  if (!head.ok()) {
    return userError(std::move(head).error(), AttemptStep::kQuery);
  }
  return head;
}

// Reads through all the results, so a failure in a later one also fails the statement, and success
// leaves nothing unread before the next command.
Status Connection::Exec(std::string_view text) {
  Result<ResultHead> head = sendQuery(text);
  Status status = head.ok() ? DrainResults(head->endStatus()) : Status(std::move(head).error());
  if (!status.ok()) {
    return userError(std::move(status).error(), AttemptStep::kQuery);
  }
  return {};
}

Result<ResultHead> Connection::sendQuery(std::string_view text) {
  if (Status status = sendCommand(protocol::kComQuery, text); !status.ok()) {
    return std::move(status).error();
  }
  return readResultHead();
}

Result<ResultHead> Connection::readResultHead() {
  ResultHeadReader reader(settings_.columnsWithAlias);
  while (true) {
    Result<protocol::Bytes> packet = channel_.ReadPacket();
    if (!packet.ok()) {
      return std::move(packet).error();
    }
    Result<ResultHeadReader::Progress> progress = reader.Receive(*packet);
    if (!progress.ok()) {
      // A server's ERR is a complete answer, after which the stream is still in step; after a head
      // that cannot be read, the start of the next answer is unknown.
      if (progress.error().breaksConnection()) {
        channel_.Close();
      }
      return std::move(progress).error();
    }
    switch (*progress) {
      case ResultHeadReader::Progress::kNeedMore:
        break;
      case ResultHeadReader::Progress::kComplete:
        return reader.TakeHead();
      case ResultHeadReader::Progress::kLocalFileAsked:
        return answerLocalFileWithNothing(reader.localFileRefusal());
    }
  }
}

// The server still waits for the file, so the exchange is finished before refusing. If that fails,
// the connection's error is returned instead of the refusal.
Error Connection::answerLocalFileWithNothing(const Error& refusal) {
  // An empty packet ends the (absent) file; the server's answer to it is read and dropped.
  if (Status status = channel_.WritePacket(""); !status.ok()) {
    return std::move(status).error();
  }
  Result<protocol::Bytes> answer = channel_.ReadPacket();
  if (!answer.ok()) {
    return std::move(answer).error();
  }
  return refusal;
}

Result<uint16_t> Connection::skipRows() {
  while (true) {
    Result<protocol::Bytes> packet = channel_.ReadPacket();
    if (!packet.ok()) {
      return std::move(packet).error();
    }
    protocol::RowPacket row = protocol::ClassifyRowPacket(*packet);
    switch (row.kind) {
      case protocol::RowPacket::Kind::kRow:
        break;
      case protocol::RowPacket::Kind::kEnd:
        return row.status;
      case protocol::RowPacket::Kind::kErr:
        return protocol::ParseErr(*packet);
    }
  }
}

// A given status means the current result has already ended; without one its rows are skipped
// first. While the status announces more, the next head is read: an OK brings its own status, and
// a head with columns gives nullopt, which sends the loop back to skipRows. An OK followed by a
// final SELECT thus takes one readResultHead and one skipRows.
Status Connection::DrainResults(std::optional<uint16_t> endStatus) {
  while (true) {
    if (!endStatus) {
      Result<uint16_t> end = skipRows();
      if (!end.ok()) {
        return std::move(end).error();
      }
      endStatus = *end;
    }
    if ((*endStatus & protocol::kServerMoreResultsExist) == 0) {
      return {};
    }
    Result<ResultHead> head = readResultHead();
    if (!head.ok()) {
      return std::move(head).error();
    }
    endStatus = head->endStatus();
  }
}

}  // namespace mysql
