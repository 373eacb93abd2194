#include "mysql/client/connection_pool.h"

namespace mysql {

ConnectionPool::Lending ConnectionPool::Lend(bool mayReuse) {
  if (mayReuse && !idle_.empty()) {
    return {reuseIdle(), AttemptStep::kTakeIdle};
  }
  return openNew();
}

ConnectionPool::Lending ConnectionPool::openNew() {
  Result<std::unique_ptr<Connection>> connection = Connection::Connect(settings_);
  if (!connection.ok()) {
    return {std::move(connection), AttemptStep::kConnect};
  }
  if ((*connection)->fellBackToPlaintext()) {
    settings_.tlsMode = net::TlsMode::kNone;
  }
  if (Status status = (*connection)->LogIn(); !status.ok()) {
    return {std::move(status).error(), AttemptStep::kLogin, (*connection)->commandWritten()};
  }
  if (Status status = (*connection)->SetUpSession(); !status.ok()) {
    bool written = (*connection)->commandWritten();  // of the failed statement, not of the quit
    (*connection)->Quit();
    return {std::move(status).error(), AttemptStep::kSetUp, written};
  }
  return {std::move(connection), AttemptStep::kSetUp};
}

Result<std::unique_ptr<Connection>> ConnectionPool::reuseIdle() {
  // Taken out before the check, so a connection that fails it cannot be lent again.
  std::unique_ptr<Connection> connection = std::move(idle_.back());
  idle_.pop_back();
  // Only open connections are kept idle (Release), and nothing touches them there.
  if (settings_.checkConnLiveness) {
    if (Status alive = connection->CheckLiveness(); !alive.ok()) {
      MYSQL_LOG(*settings_.logger, "closing bad idle connection: " + alive.error().text());
      connection->Quit();
      return std::move(alive).error();
    }
  }
  return connection;
}

void ConnectionPool::Release(std::unique_ptr<Connection> connection) {
  // A null or closed connection is simply destroyed on return.
  if (connection && connection->isOpen()) {
    idle_.push_back(std::move(connection));
  }
}

}  // namespace mysql
