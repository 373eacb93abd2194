// What a new connection does after its login, as one exchange of commands without I/O: the
// packet-limit query when the settings give no limit, SET NAMES for a charset entry (each
// charset in turn until one is accepted) and one SET for the other variable entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/client/command_exchange.h"
#include "mysql/dsn/settings.h"

namespace mysql {

class SessionSetupExchange {
 public:
  // `settings` outlives the exchange.
  explicit SessionSetupExchange(const ConnectionSettings& settings);

  Result<CommandStep> Start();
  Result<CommandStep> Continue(const Status& written);
  Result<CommandStep> Receive(const Result<protocol::Bytes>& packet);
  Awaited awaited() const;

  // Once done: the connection's packet limit, from the settings or the server.
  int64_t packetLimit() const { return packetLimit_; }

 private:
  struct Statement {
    enum class Role : uint8_t { kPacketLimit, kSetNames, kSet };
    Role role;
    std::string text;
  };

  Result<CommandStep> startStatement();
  // Carries a step of the current statement on: its head, then what is left of its result.
  Result<CommandStep> follow(Result<CommandStep> step);
  Result<CommandStep> finishStatement();
  Result<CommandStep> failStatement(Error error);
  Status takePacketLimit();

  const ConnectionSettings& settings_;
  std::vector<Statement> statements_;
  size_t current_ = 0;
  std::optional<QueryExchange> head_;
  std::optional<RowsExchange> rest_;
  int64_t packetLimit_ = 0;
};

}  // namespace mysql
