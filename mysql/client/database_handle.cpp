#include "mysql/client/database_handle.h"

#include "mysql/dsn/connection_string.h"
#include "mysql/quote.h"

namespace mysql {
namespace {

constexpr int kAttempts = 3;

}  // namespace

Result<DatabaseHandle> DatabaseHandle::Open(std::string_view driverName, std::string_view connectionString) {
  if (driverName != "mysql") {
    return Error("sql: unknown driver " + QuoteText(driverName));
  }
  Result<ConnectionSettings> settings = ParseConnectionString(connectionString);
  if (!settings.ok()) {
    return std::move(settings).error();
  }
  return DatabaseHandle(std::make_shared<ConnectionPool>(std::move(*settings)));
}

// Attempts 1 and 2 may reuse an idle connection, attempt 3 always opens one; only failures that
// left the server untouched are tried again.
template <typename Operation>
auto DatabaseHandle::withAttempts(Operation operation)
    -> decltype(operation(std::declval<std::unique_ptr<Connection>&>())) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Result<std::unique_ptr<Connection>> connection = pool_->Lend(attempt < kAttempts);
    if (!connection.ok()) {
      if (connection.error().isRepeatable()) {
        continue;
      }
      return std::move(connection).error();
    }
    auto outcome = operation(*connection);
    if (outcome.ok() || !outcome.error().isRepeatable()) {
      return outcome;
    }
  }
  return Error(std::string(kDriverBadConnection));
}

Status DatabaseHandle::Ping() {
  return withAttempts([this](std::unique_ptr<Connection>& connection) {
    Status status = connection->Ping();
    pool_->Release(std::move(connection));
    return status;
  });
}

Result<ResultRows> DatabaseHandle::Query(std::string_view text) {
  return withAttempts([this, text](std::unique_ptr<Connection>& connection) -> Result<ResultRows> {
    Result<ResultHead> head = connection->Query(text);
    if (!head.ok()) {
      pool_->Release(std::move(connection));
      return std::move(head).error();
    }
    return ResultRows(pool_, std::move(connection), std::move(*head));
  });
}

}  // namespace mysql
