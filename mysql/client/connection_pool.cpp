#include "mysql/client/connection_pool.h"

namespace mysql {

Result<std::unique_ptr<Connection>> ConnectionPool::Lend(bool mayReuse) {
  if (mayReuse && !idle_.empty()) {
    return reuseIdle();
  }
  return Connection::Open(settings_);
}

Result<std::unique_ptr<Connection>> ConnectionPool::reuseIdle() {
  std::unique_ptr<Connection> connection = std::move(idle_.back());
  idle_.pop_back();
  if (!connection->isOpen()) {
    return Error::Repeatable(std::string(kDriverBadConnection));
  }
  if (settings_.checkConnLiveness) {
    if (Status alive = connection->CheckLiveness(); !alive.ok()) {
      MYSQL_LOG(*settings_.logger, "closing bad idle connection: " + alive.error().text());
      connection->Quit();
      return Error::Repeatable(std::string(kDriverBadConnection));
    }
  }
  return connection;
}

void ConnectionPool::Release(std::unique_ptr<Connection> connection) {
  if (connection && connection->isOpen()) {
    idle_.push_back(std::move(connection));
  }
}

}  // namespace mysql
