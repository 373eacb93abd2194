// Client-side helpers of the tests: a logger that keeps the client's diagnostic lines, a handle
// opened with it, and a verified handle on a scripted server. Header-only, so that the test
// server's library stays free of the client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/base/log.h"
#include "mysql/client/database_handle.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {

// Keeps every diagnostic message (without the time stamp and position).
class CapturingLogger : public mysql::Logger {
 public:
  void Print(std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t CountContaining(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(messages_.begin(), messages_.end(),
                      [&](const std::string& message) { return message.find(text) != std::string::npos; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A handle on the connection string whose diagnostic lines go to `logger`.
inline mysql::Result<mysql::DatabaseHandle> OpenWithLogger(const std::string& dsn,
                                                           const std::shared_ptr<CapturingLogger>& logger) {
  mysql::Result<mysql::DatabaseHandle> handle = mysql::DatabaseHandle::Open("mysql", dsn);
  if (handle.ok()) {
    handle->pool().settings().logger = logger;
  }
  return handle;
}

// As OpenWithLogger, but throws when the handle cannot be opened, since every caller expects the
// opening to succeed.
inline mysql::DatabaseHandle OpenLogged(const std::string& dsn,
                                        const std::shared_ptr<CapturingLogger>& logger) {
  mysql::Result<mysql::DatabaseHandle> handle = OpenWithLogger(dsn, logger);
  if (!handle.ok()) {
    throw std::runtime_error("cannot open " + dsn + ": " + handle.error().text());
  }
  return std::move(*handle);
}

// The text of a ping's failure, or "" on success.
inline std::string PingFailure(mysql::DatabaseHandle& handle) {
  mysql::Status status = handle.Ping();
  return status.ok() ? std::string() : status.error().text();
}

// A handle on a scripted server, its diagnostic lines kept.
struct ScriptedClient {
  std::unique_ptr<TestServer> server;
  std::shared_ptr<CapturingLogger> log = std::make_shared<CapturingLogger>();
  std::optional<mysql::DatabaseHandle> handle;  // empty when it could not be opened

  // How often the card name query reached the server on the given connection.
  size_t CardQueriesOn(size_t connection) const {
    size_t count = 0;
    for (const std::string& text : server->Connection(connection).Queries()) {
      count += text == "SELECT Name FROM CardPrinting;";
    }
    return count;
  }
};

// Starts a server on `script` and opens a handle on it (`params`: "" or "?name=value&..."),
// verified with a ping; a failure to open or to ping fails the test.
inline ScriptedClient StartScriptedClient(const ServerScript& script, const std::string& params = "") {
  ScriptedClient client;
  client.server = TestServer::Start(script);
  auto opened =
      OpenWithLogger("cards:secret@tcp(" + client.server->address() + ")/cards" + params, client.log);
  if (!opened.ok()) {
    ADD_FAILURE() << opened.error().text();
    return client;
  }
  client.handle.emplace(std::move(*opened));
  mysql::Status pinged = client.handle->Ping();
  EXPECT_TRUE(pinged.ok()) << pinged.error().text();
  return client;
}

}  // namespace cardroll::testing
