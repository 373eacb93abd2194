// A statement and its results over the connection: the head, and throwing away what is not read.
#include "mysql/client/connection.h"
#include "mysql/protocol/packets.h"

namespace mysql {

Result<ResultHead> Connection::Query(std::string_view text) {
  Result<ResultHead> head = sendQuery(text);
  if (!head.ok()) {
    return userError(std::move(head).error(), AttemptStep::kQuery);
  }
  return head;
}

Status Connection::Exec(std::string_view text) {
  Result<ResultHead> head = sendQuery(text);
  Status status = head.ok() ? DiscardResult(*head) : Status(std::move(head).error());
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

}  // namespace mysql
