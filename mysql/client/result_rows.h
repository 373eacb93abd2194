// The cursor over the rows of one query's result, read one row packet per advance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/client/attempt_rule.h"
#include "mysql/client/command_exchange.h"
#include "mysql/client/connection.h"
#include "mysql/client/connection_pool.h"
#include "mysql/protocol/results.h"
#include "mysql/values/text_value.h"

namespace mysql {

class ResultRows {
 public:
  ResultRows(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection, ResultHead head);
  ResultRows(ResultRows&&) noexcept = default;
  ResultRows& operator=(ResultRows&&) = delete;
  ~ResultRows();

  // Moves to the next row. No at the end of the result and after a failure (kept in Err()); the
  // cursor has then closed itself unless further result sets remain to be read by Close.
  bool Next();

  // The current row's single value as text, valid until the next advance. NULL, or a row that
  // has not exactly one value, fails and leaves `text` unchanged.
  // Inline: the caller's loop takes a row's text with no call, and no stack guard of its own.
  Status ScanText(std::string_view& text) const {
    std::span<const protocol::FieldView> fields = rows_.fields();
    if (fields.size() != 1 || fields[0].isNull) {
      return scanTextFailure();
    }
    text = fields[0].text;
    return {};
  }

  // Reads the rest of the result (and any further result sets) and gives the connection back,
  // or drops it when it broke. Closing a closed cursor does nothing. The error is the one the
  // user is told.
  Status Close();

  // The error that ended the iteration, if one did.
  const std::optional<Error>& Err() const { return error_; }

 private:
  AttemptState attemptState() const;
  bool fail(Error error);
  // The rows have ended with `outcome`: their end, or the failure that ended them.
  bool endRows(Status outcome);
  Status convertRow();
  // Why ScanText cannot take the current row's value.
  Status scanTextFailure() const;
  // Reads what the result still holds on the connection: unread rows, further result sets.
  Status discardRest();
  std::string columnName(size_t index) const;

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
  std::vector<protocol::ColumnDefinition> columns_;
  RowsExchange rows_;                     // the current row's fields, and what is left to read
  std::vector<std::string> scratch_;      // converted values, reused from row to row
  std::vector<size_t> convertedColumns_;  // those whose values conversion may change; often none
  ValueOptions valueOptions_;
  std::optional<Error> error_;
  bool rowsEnded_ = false;  // the current result's rows are over; Close reads any further sets
  bool closed_ = false;
};

}  // namespace mysql
