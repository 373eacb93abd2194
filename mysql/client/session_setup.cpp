#include "mysql/client/session_setup.h"

#include <cstdint>
#include <optional>

#include "common/digits.h"
#include "mysql/base/quote.h"

namespace mysql {
namespace {

constexpr std::string_view kPacketLimitQuery = "SELECT @@max_allowed_packet";

Error invalidAnswer(std::string_view query, std::string_view why) {
  return Error(ErrorKind::kMalformed, "invalid answer to " + std::string(query) + ": " + std::string(why));
}

Error badPacketLimit(std::string_view answer) { return invalidAnswer(kPacketLimitQuery, QuoteText(answer)); }

Result<std::optional<std::string>> querySingleValue(Connection& connection, std::string_view text) {
  Result<ResultHead> head = connection.Query(text);
  if (!head.ok()) {
    return std::move(head).error();
  }
  if (head->columns.size() != 1) {
    return invalidAnswer(text, "expected one column");
  }
  Result<protocol::Bytes> packet = connection.channel().ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  switch (protocol::ClassifyRowPacket(*packet).kind) {
    case protocol::RowPacket::Kind::kRow:
      break;
    case protocol::RowPacket::Kind::kEnd:
      return invalidAnswer(text, "no row");
    case protocol::RowPacket::Kind::kErr:
      return protocol::ParseErr(*packet);
  }
  protocol::FieldView field;
  if (Status status = protocol::ParseTextRow(*packet, std::span(&field, 1)); !status.ok()) {
    return std::move(status).error();
  }
  std::optional<std::string> value;
  if (!field.isNull) {
    value = std::string(field.text);
  }
  // A second row makes the answer ambiguous; the caller drops the connection, so the rest of the
  // result stays unread.
  Result<protocol::Bytes> end = connection.channel().ReadPacket();
  if (!end.ok()) {
    return std::move(end).error();
  }
  protocol::RowPacket after = protocol::ClassifyRowPacket(*end);
  switch (after.kind) {
    case protocol::RowPacket::Kind::kRow:
      return invalidAnswer(text, "more than one row");
    case protocol::RowPacket::Kind::kErr:
      return protocol::ParseErr(*end);
    case protocol::RowPacket::Kind::kEnd:
      break;
  }
  if (Status rest = connection.DrainResults(after.status); !rest.ok()) {
    return std::move(rest).error();
  }
  return value;
}

// The packet limit comes from the settings or, when they give none, from the server.
Status setPacketLimit(Connection& connection) {
  if (connection.settings().maxAllowedPacket > 0) {
    connection.channel().SetPacketLimit(connection.settings().maxAllowedPacket);
    return {};
  }
  Result<std::optional<std::string>> answer = querySingleValue(connection, kPacketLimitQuery);
  if (!answer.ok()) {
    return std::move(answer).error();
  }
  if (!answer->has_value()) {
    return badPacketLimit("NULL");
  }
  const std::string& text = **answer;
  // Digits only: no sign, and a value of at least 1, so that the limit (one less) cannot wrap.
  std::optional<uint64_t> limit = common::ParseDecimalDigits(text, INT64_MAX);
  if (!limit || *limit < 1) {
    return badPacketLimit(text);
  }
  connection.channel().SetPacketLimit(static_cast<int64_t>(*limit) - 1);
  return {};
}

// SET NAMES with each charset in turn, until one is accepted or the connection breaks.
Status setNames(Connection& connection, std::string_view charsets) {
  Status status;
  size_t start = 0;
  while (true) {
    size_t comma = charsets.find(',', start);
    std::string statement = "SET NAMES " + std::string(charsets.substr(start, comma - start));
    if (!connection.settings().collation.empty()) {
      statement += " COLLATE " + connection.settings().collation;
    }
    status = connection.Exec(statement);
    if (status.ok() || status.error().breaksConnection() || comma == std::string_view::npos) {
      return status;
    }
    start = comma + 1;
  }
}

// SET NAMES for a charset entry, one SET for the rest.
Status setSessionVariables(Connection& connection) {
  std::string assignments;
  for (const auto& [name, value] : connection.settings().params) {
    if (name == "charset") {
      if (Status status = setNames(connection, value); !status.ok()) {
        return status;
      }
      continue;
    }
    assignments += assignments.empty() ? "SET " : ", ";
    assignments += name + " = " + value;
  }
  return assignments.empty() ? Status() : connection.Exec(assignments);
}

}  // namespace

Status SetUpSession(Connection& connection) {
  connection.channel().SetReadLimit(kSessionReadLimit);
  Status status = setPacketLimit(connection);
  if (status.ok()) {
    status = setSessionVariables(connection);
  }
  return status;
}

}  // namespace mysql
