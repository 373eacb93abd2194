/*
 * Walks the rows of one result while holding the connection they arrive on. Next pulls a row
 * through the rows exchange and rewrites in place the fields that need conversion; the end of the
 * rows and any failure lead to Close, unless further result sets remain after a good end. Close
 * drains what is unread and only then releases the connection to the pool.
 */
#include "mysql/client/result_rows.h"

#include "mysql/base/quote.h"
#include "mysql/client/attempt_rule.h"

namespace mysql {

ResultRows::ResultRows(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
                       ResultHead head)
    : pool_(std::move(pool)),
      connection_(std::move(connection)),
      rows_(head, RowsExchange::Use::kEachRow, connection_->settings().columnsWithAlias),
      scratch_(head.columns.size()),
      rowsEnded_(head.columns.empty()) {  // an OK packet: no rows to read
  // Moved only here, because the initializers of rows_, scratch_ and rowsEnded_ still read
  // head.columns.
  columns_ = std::move(head.columns);
  valueOptions_.parseTime = connection_->settings().parseTime;
  valueOptions_.loc = connection_->settings().loc;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (ConvertsValueText(columns_[i], valueOptions_)) {
      convertedColumns_.push_back(i);
    }
  }
}

ResultRows::~ResultRows() { (void)Close(); }

AttemptState ResultRows::attemptState() const {
  return AttemptState{AttemptStep::kRows, true, connection_->settings().rejectReadOnly};
}

bool ResultRows::fail(Error error) {
  AttemptState state = attemptState();
  AttemptDecision decision = DecideAfterFailure(error.kind(), state);
  if (decision == AttemptDecision::kDropConnection) {
    connection_->Quit();
  }
  // The status of the Close below is dropped, so Err() keeps the failure that ended the iteration.
  error_ = ChooseUserError(std::move(error), state, decision);
  (void)Close();
  return false;
}

// Until the rows end, the exchange awaits a row: the end, a failure and the close all end them.
bool ResultRows::Next() {
  if (closed_ || rowsEnded_) {
    return false;
  }
  Status outcome;
  if (!connection_->NextRow(rows_, outcome)) [[unlikely]] {
    return endRows(std::move(outcome));
  }
  if (convertedColumns_.empty()) {
    return true;  // text columns only, as most results are: nothing to convert
  }
  if (Status converted = convertRow(); !converted.ok()) {
    return fail(std::move(converted).error());
  }
  return true;
}

bool ResultRows::endRows(Status outcome) {
  rowsEnded_ = true;
  if (!outcome.ok()) {
    return fail(std::move(outcome).error());
  }
  if (rows_.finished()) {
    (void)Close();  // nothing left: the connection goes back at once
  }
  return false;
}

Status ResultRows::convertRow() {
  std::span<protocol::FieldView> fields = rows_.fields();
  for (size_t i : convertedColumns_) {
    if (fields[i].isNull) {
      continue;
    }
    // Each column converts into its own scratch_ entry, so two converted values of one row cannot
    // overwrite each other. The next row reuses the same strings, which is why a text is valid
    // only until the next advance.
    Result<std::string_view> text =
        ConvertValueToText(columns_[i], fields[i].text, valueOptions_, scratch_[i]);
    if (!text.ok()) {
      return std::move(text).error();
    }
    fields[i].text = *text;
  }
  return {};
}

std::string ResultRows::columnName(size_t index) const {
  const protocol::ColumnDefinition& column = columns_[index];
  return column.table.empty() ? column.name : column.table + "." + column.name;
}

Status ResultRows::scanTextFailure() const {
  // ScanText comes here for a wrong number of values or for a single NULL, so a count of one means
  // NULL. A row of three values gives "expected 3 destination arguments in Scan, not 1".
  if (rows_.fields().size() != 1) {
    return Error::Refused("sql: expected " + std::to_string(rows_.fields().size()) +
                          " destination arguments in Scan, not 1");
  }
  return Error::Refused("sql: Scan error on column index 0, name " + QuoteText(columnName(0)) +
                        ": converting NULL to string is unsupported");
}

Status ResultRows::Close() {
  // Only the first call can report a failure; a repeated one returns OK. A moved-from cursor has
  // no pool_ and so nothing to give back, which lets its destructor run.
  if (closed_ || !pool_) {
    return {};
  }
  closed_ = true;
  Status status = discardRest();
  if (!status.ok()) {
    status = ChooseUserError(std::move(status).error(), attemptState());
  }
  // Comes last: both the drain and attemptState above still use connection_.
  pool_->Release(std::move(connection_));
  return status;
}

Status ResultRows::discardRest() {
  // A connection that is no longer open counts as nothing to read, so closing after a break adds
  // no second error.
  if (!connection_ || !connection_->isOpen() || rows_.finished()) {
    return {};
  }
  rows_.DiscardRest();
  return connection_->Run(rows_);
}

}  // namespace mysql
