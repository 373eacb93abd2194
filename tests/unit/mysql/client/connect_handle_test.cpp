// The handle against the test server: opening, the ping and the query on the common road, and the
// read-only refusals that stay the server's errors outside a lent connection's query.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/client/database_handle.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::ErrPacket;
using cardroll::testing::LoopbackListener;
using cardroll::testing::ServerScript;
using cardroll::testing::TestServer;

TEST(ConnectHandle, PingAndQueryAgainstTestServer) {
  ServerScript script;
  script.cardQuery.result =
      cardroll::testing::NameResult({std::string("Black Lotus"), std::string("Mox Pearl")});
  auto server = TestServer::Start(script);
  auto handle = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + server->address() + ")/cards");
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  mysql::Status pinged = handle->Ping();
  ASSERT_TRUE(pinged.ok()) << pinged.error().text();
  auto rows = handle->Query("SELECT Name FROM CardPrinting;");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  std::vector<std::string> names;
  std::string_view name;
  while (rows->Next()) {
    ASSERT_TRUE(rows->ScanText(name).ok());
    names.emplace_back(name);
  }
  EXPECT_FALSE(rows->Err().has_value());
  EXPECT_EQ(names, (std::vector<std::string>{"Black Lotus", "Mox Pearl"}));
}

// Read-only errors break a connection only in answer to a lent connection's query: elsewhere they
// are the server's error, after one attempt.
struct ReadOnlyCase {
  const char* name;
  std::function<void(ServerScript&)> script;
  std::string params;  // after "?"
  std::string text;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ConnectReadOnlyTest : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ConnectReadOnlyTest, IsTheServersErrorAfterOneAttempt) {
  const ReadOnlyCase& c = GetParam();
  ServerScript script;
  c.script(script);
  auto server = TestServer::Start(script);
  auto handle =
      mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + server->address() + ")/cards?" + c.params);
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  mysql::Status pinged = handle->Ping();
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error().text(), c.text);
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ConnectReadOnlyTest,
    ::testing::Values(
        ReadOnlyCase{
            "ping",
            [](ServerScript& s) {
              s.pingError = ErrPacket{1290, "HY000", "The MariaDB server is running with --read-only"};
            },
            "rejectReadOnly=true", "Error 1290 (HY000): The MariaDB server is running with --read-only"},
        ReadOnlyCase{"set statement",
                     [](ServerScript& s) {
                       s.setError = ErrPacket{1290, "HY000", "read only"};
                     },
                     "rejectReadOnly=true&sql_mode=%27ANSI%27", "Error 1290 (HY000): read only"}),
    cardroll::testing::NameAfterCase());

// Opening only reads the connection string: nothing is dialled until a connection is needed.
TEST(ConnectHandle, OpeningAHandleMakesNoConnection) {
  auto server = TestServer::Start(ServerScript{});
  auto listening = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + server->address() + ")/cards");
  ASSERT_TRUE(listening.ok()) << listening.error().text();
  // A port of ours that nobody listens on any more: were it dialled, nothing outside would be.
  std::string closedAddress = LoopbackListener().address();
  auto unreachable = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + closedAddress + ")/cards");
  ASSERT_TRUE(unreachable.ok()) << unreachable.error().text();
  EXPECT_FALSE(server->WaitForConnections(1, std::chrono::milliseconds(200)));
  EXPECT_EQ(listening->pool().idleCount(), 0u);
}

}  // namespace
