// The connections of one handle: its settings, and the idle connections kept between uses.
#pragma once

#include <memory>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/client/attempt_rule.h"
#include "mysql/client/connection.h"
#include "mysql/dsn/settings.h"

namespace mysql {

class ConnectionPool {
 public:
  explicit ConnectionPool(ConnectionSettings settings) : settings_(std::move(settings)) {}

  // A connection for one attempt, or the cause that prevented it and where it came: the step,
  // and whether a byte of the failed command had gone out.
  struct Lending {
    Result<std::unique_ptr<Connection>> connection;
    AttemptStep step;
    bool commandWritten = false;
  };

  // The most recently returned idle connection when `mayReuse` and there is one (checked first
  // when checkConnLiveness is on), else a new one. A reused connection found unusable is closed
  // and gives the reason it was found so. A new connection that fell back to plain text switches
  // TLS off in the settings, for every later connection.
  Lending Lend(bool mayReuse);

  // Back to the idle connections when still usable; otherwise dropped.
  void Release(std::unique_ptr<Connection> connection);

  ConnectionSettings& settings() { return settings_; }
  size_t idleCount() const { return idle_.size(); }

 private:
  Result<std::unique_ptr<Connection>> reuseIdle();
  Lending openNew();

  ConnectionSettings settings_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace mysql
