/*
 * Runs the client's DatabaseHandle against a scripted test server and checks what reaches the
 * caller. Each test fills a ServerScript, starts the server with it and opens a handle on the
 * server's address. It then pings or queries, and compares the results or error text. The server's
 * connection count shows whether the client dialled at all, or dialled again after a refusal.
 */
#include <gtest/gtest.h>

#include "mysql/client/database_handle.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::ServerScript;
using cardroll::testing::TestServer;

TEST(ConnectSmoke, PingAndQueryAgainstTestServer) {
  ServerScript script;
  script.cardQuery.result = cardroll::testing::NameResult({std::string("Black Lotus"), std::string("Mox Pearl")});
  auto server = TestServer::Start(script);
  auto handle = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + server->address() + ")/cards");
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  mysql::Status pinged = handle->Ping();
  ASSERT_TRUE(pinged.ok()) << pinged.error().text();
  auto rows = handle->Query("SELECT Name FROM CardPrinting;");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  std::vector<std::string> names;
  // A view owns no text, so each name is copied into a std::string before the next row is read.
  std::string_view name;
  while (rows->Next()) {
    ASSERT_TRUE(rows->ScanText(name).ok());
    names.emplace_back(name);
  }
  // Next returning false ends the loop but does not say why; Err tells a clean end from a failure.
  EXPECT_FALSE(rows->Err().has_value());
  EXPECT_EQ(names, (std::vector<std::string>{"Black Lotus", "Mox Pearl"}));
}

}  // namespace

namespace {

// Read-only errors break a connection only in answer to a lent connection's query.
TEST(ConnectSmoke, APingRefusedAsReadOnlyIsTheServersErrorAfterOneAttempt) {
  ServerScript script;
  script.pingError = cardroll::testing::ErrPacket{1290, "HY000", "The MariaDB server is running with --read-only"};
  auto server = TestServer::Start(script);
  auto handle = mysql::DatabaseHandle::Open(
      "mysql", "cards:secret@tcp(" + server->address() + ")/cards?rejectReadOnly=true");
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  mysql::Status pinged = handle->Ping();
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error().text(), "Error 1290 (HY000): The MariaDB server is running with --read-only");
  // A retry on a fresh connection would make this 2.
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

}  // namespace

namespace {

// The ping itself is not scripted to fail. The sql_mode parameter, 'ANSI' once its %27 quotes are
// decoded, makes the client send a SET while connecting, and the refusal of that SET comes back as
// the ping's error.
TEST(ConnectSmoke, ASetStatementRefusedAsReadOnlyIsTheServersError) {
  ServerScript script;
  script.setError = cardroll::testing::ErrPacket{1290, "HY000", "read only"};
  auto server = TestServer::Start(script);
  auto handle = mysql::DatabaseHandle::Open(
      "mysql", "cards:secret@tcp(" + server->address() + ")/cards?rejectReadOnly=true&sql_mode=%27ANSI%27");
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  mysql::Status pinged = handle->Ping();
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error().text(), "Error 1290 (HY000): read only");
  EXPECT_EQ(server->ConnectionCount(), 1u);
}

}  // namespace

namespace {

// Opening only reads the connection string: nothing is dialled until a connection is needed.
TEST(ConnectSmoke, OpeningAHandleMakesNoConnection) {
  auto server = TestServer::Start(ServerScript{});
  auto listening = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(" + server->address() + ")/cards");
  ASSERT_TRUE(listening.ok()) << listening.error().text();
  auto unreachable = mysql::DatabaseHandle::Open("mysql", "cards:secret@tcp(127.0.0.1:1)/cards");
  ASSERT_TRUE(unreachable.ok()) << unreachable.error().text();
  // False is the wanted answer: no first connection arrived within 200 ms.
  EXPECT_FALSE(server->WaitForConnections(1, std::chrono::milliseconds(200)));
  EXPECT_EQ(listening->pool().idleCount(), 0u);
}

}  // namespace
