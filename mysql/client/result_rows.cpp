/*
 * Walks one query's rows while owning the connection they arrive on. Next reads a packet, splits
 * it into fields_ and converts the columns that need it; ScanText then hands out the text. The end
 * of the last result, a failure, Close or the destructor releases the connection to the pool,
 * after draining what is still unread on an open one. After that connection_ must not be used.
 */
#include "mysql/client/result_rows.h"

#include "mysql/base/quote.h"
#include "mysql/client/attempt_rule.h"

namespace mysql {

// fields_ and scratch_ take their size from columns_, which must stay declared before them. The
// columns to convert are settled here once, so Next can skip that step for the whole result.
ResultRows::ResultRows(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
                       ResultHead head)
    : pool_(std::move(pool)),
      connection_(std::move(connection)),
      columns_(std::move(head.columns)),
      fields_(columns_.size()),
      scratch_(columns_.size()) {
  valueOptions_.parseTime = connection_->settings().parseTime;
  valueOptions_.loc = connection_->settings().loc;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (ConvertsValueText(columns_[i], valueOptions_)) {
      convertedColumns_.push_back(i);
    }
  }
  if (columns_.empty()) {
    // An OK packet: there are no rows to read (the head's columns have moved to columns_).
    resultDone_ = true;
    endStatus_ = head.status;
  }
}

// A moved-from cursor has no pool_, so its Close returns at once and the connection is released
// only by the new owner.
ResultRows::~ResultRows() { (void)Close(); }

AttemptState ResultRows::attemptState() const {
  return AttemptState{AttemptStep::kRows, true, connection_->settings().rejectReadOnly};
}

// The state is taken and the user's error chosen before Close, which gives away the connection
// whose settings they depend on. A failure of Close itself is dropped in favour of the first
// error.
bool ResultRows::fail(Error error) {
  AttemptState state = attemptState();
  AttemptDecision decision = DecideAfterFailure(error.kind(), state);
  if (decision == AttemptDecision::kDropConnection) {
    connection_->Quit();
  }
  error_ = ChooseUserError(std::move(error), state, decision);
  (void)Close();
  return false;
}

bool ResultRows::Next() {
  if (closed_ || resultDone_) {
    return false;
  }
  Result<protocol::Bytes> packet = connection_->channel().ReadPacket();
  if (!packet.ok()) {
    return fail(std::move(packet).error());
  }
  protocol::RowPacket row = protocol::ClassifyRowPacket(*packet);
  if (row.kind == protocol::RowPacket::Kind::kEnd) {
    resultDone_ = true;
    endStatus_ = row.status;
    if ((endStatus_ & protocol::kServerMoreResultsExist) == 0) {
      (void)Close();
    }
    return false;
  }
  if (row.kind == protocol::RowPacket::Kind::kErr) {
    // An ERR ends the result, and endStatus_ is still 0 here, so Close finds no further results
    // and does not wait for rows that will not come.
    resultDone_ = true;
    return fail(protocol::ParseErr(*packet));
  }
  if (Status parsed = protocol::ParseTextRow(*packet, fields_); !parsed.ok()) {
    return fail(std::move(parsed).error());
  }
  if (convertedColumns_.empty()) {
    return true;  // text columns only, as most results are: nothing to convert
  }
  if (Status converted = convertRow(); !converted.ok()) {
    return fail(std::move(converted).error());
  }
  return true;
}

Status ResultRows::convertRow() {
  // Each column has its own scratch string, so converting one leaves the others' text intact
  // within the row.
  for (size_t i : convertedColumns_) {
    if (fields_[i].isNull) {
      continue;
    }
    Result<std::string_view> text =
        ConvertValueToText(columns_[i], fields_[i].text, valueOptions_, scratch_[i]);
    if (!text.ok()) {
      return std::move(text).error();
    }
    fields_[i].text = *text;
  }
  return {};
}

std::string ResultRows::columnName(size_t index) const {
  const protocol::ColumnDefinition& column = columns_[index];
  return column.table.empty() ? column.name : column.table + "." + column.name;
}

Status ResultRows::scanTextFailure() const {
  if (fields_.size() != 1) {
    return Error::Refused("sql: expected " + std::to_string(fields_.size()) +
                          " destination arguments in Scan, not 1");
  }
  return Error::Refused("sql: Scan error on column index 0, name " + QuoteText(columnName(0)) +
                        ": converting NULL to string is unsupported");
}

Status ResultRows::Close() {
  if (closed_ || !pool_) {
    return {};
  }
  closed_ = true;
  // Unread packets must go first, or the connection's next user would take them for its own
  // answer.
  Status status = discardRest();
  if (!status.ok()) {
    status = ChooseUserError(std::move(status).error(), attemptState());
  }
  pool_->Release(std::move(connection_));
  return status;
}

Status ResultRows::discardRest() {
  if (!connection_ || !connection_->isOpen()) {
    return {};
  }
  // Once the rows' EOF has been read, only the further result sets it announced remain.
  return connection_->DrainResults(resultDone_ ? std::optional<uint16_t>(endStatus_) : std::nullopt);
}

}  // namespace mysql
