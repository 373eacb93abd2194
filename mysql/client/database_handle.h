// An open handle on one database: the connection settings and a pool of connections.
#pragma once

#include <memory>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/client/connection_pool.h"
#include "mysql/client/result_rows.h"

namespace mysql {

class DatabaseHandle {
 public:
  // Reads and completes the connection string of the driver "mysql". Makes no connection.
  static Result<DatabaseHandle> Open(std::string_view driverName, std::string_view connectionString);

  // Verifies the handle: a connection (made on demand) answers the ping and stays idle.
  Status Ping();

  // Sends the text on a lent connection and returns the cursor over its result, which holds
  // the connection until it is closed.
  Result<ResultRows> Query(std::string_view text);

  ConnectionPool& pool() { return *pool_; }

 private:
  explicit DatabaseHandle(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Runs `command` on lent connections until DecideAfterFailure ends the attempts. On success
  // the command has taken the connection or given it back; on failure the loop disposes of it
  // and chooses, once, what the user is told of the cause.
  template <typename T, typename Command>
  Result<T> withAttempts(AttemptStep step, Command command);
  // Gives the connection back, or closes it, as the decision says.
  void settle(std::unique_ptr<Connection> connection, AttemptDecision decision);

  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace mysql
