#include "mysql/client/database_handle.h"

#include "mysql/base/quote.h"
#include "mysql/dsn/connection_string.h"

namespace mysql {
namespace {

// With two stale idle connections, attempts 1 and 2 use them up and attempt 3 still gets a fresh
// one.
constexpr int kAttempts = 3;

}  // namespace

Result<DatabaseHandle> DatabaseHandle::Open(std::string_view driverName, std::string_view connectionString) {
  if (driverName != "mysql") {
    return Error::Refused("sql: unknown driver " + QuoteText(driverName));
  }
  Result<ConnectionSettings> settings = ParseConnectionString(connectionString);
  if (!settings.ok()) {
    return std::move(settings).error();
  }
  return DatabaseHandle(std::make_shared<ConnectionPool>(std::move(*settings)));
}

// Attempts 1 and 2 may reuse an idle connection, attempt 3 always opens one. Every failure
// leaves the loop through one choice of what the user is told.
template <typename T, typename Command>
Result<T> DatabaseHandle::withAttempts(AttemptStep step, Command command) {
  bool rejectReadOnly = pool_->settings().rejectReadOnly;
  Error failure;
  AttemptState failedAt;
  AttemptDecision decision = AttemptDecision::kRetryElsewhere;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    ConnectionPool::Lending lending = pool_->Lend(attempt < kAttempts);
    if (!lending.connection.ok()) {
      // The connection has gone.
      failure = std::move(lending.connection).error();
      failedAt = AttemptState{lending.step, lending.commandWritten, rejectReadOnly};
      decision = DecideAfterFailure(failure.kind(), failedAt);
    } else {
      std::unique_ptr<Connection> connection = std::move(*lending.connection);
      Result<T> outcome = command(connection);
      if (outcome.ok()) {
        return outcome;
      }
      failure = std::move(outcome).error();
      failedAt = AttemptState{step, connection->commandWritten(), rejectReadOnly};
      decision = DecideAfterFailure(failure.kind(), failedAt);
      settle(std::move(connection), decision);
    }
    if (decision != AttemptDecision::kRetryElsewhere) {
      break;
    }
  }
  return ChooseUserError(std::move(failure), failedAt, decision);
}

void DatabaseHandle::settle(std::unique_ptr<Connection> connection, AttemptDecision decision) {
  if (decision == AttemptDecision::kKeepConnection) {
    pool_->Release(std::move(connection));
  } else {
    // Also covers a retry: the connection that failed is closed before the next one is borrowed.
    connection->Quit();
  }
}

Status DatabaseHandle::Ping() {
  return withAttempts<void>(AttemptStep::kPing, [this](std::unique_ptr<Connection>& connection) {
    Status status = connection->Ping();
    if (status.ok()) {
      pool_->Release(std::move(connection));
    }
    return status;
  });
}

Result<ResultRows> DatabaseHandle::Query(std::string_view text) {
  return withAttempts<ResultRows>(AttemptStep::kQuery, [this, text](std::unique_ptr<Connection>& connection) {
    Result<ResultHead> head = connection->Query(text);
    if (!head.ok()) {
      return Result<ResultRows>(std::move(head).error());
    }
    // The cursor takes the pool along with the connection, which is not released here since its
    // rows are still to be read.
    return Result<ResultRows>(ResultRows(pool_, std::move(connection), std::move(*head)));
  });
}

}  // namespace mysql
