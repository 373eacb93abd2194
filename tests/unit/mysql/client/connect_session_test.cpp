// The statements a new connection sends after its login: the packet-limit query and the
// variable entries, and what their failures do to the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_names.h"
#include "tests/support/test_server.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace cardroll::testing {
namespace {

// Opens real connections through a database handle against a scripted server, then reads the
// server's record of what arrived. Each test builds a ServerScript, starts the server, puts its
// address and the parameters under test in the data source name, and pings, which makes the handle
// connect, log in and run its setup statements. The setup tests compare the recorded queries and
// the ping's error with a table row. The packet-limit tests also send a query whose length lies
// right at the limit. Records are read once the ping has returned, and after waiting for idle
// where the connection must have closed.
constexpr uint8_t kComQuit = 0x01;
const std::string kLimitQuery = "SELECT @@max_allowed_packet";

struct SetupCase {
  const char* name;
  ServerScript script;
  // Appended as it stands after the question mark, so quotes, plus signs and colons must be
  // percent-encoded: %27%2B00%3A00%27 reaches the server as '+00:00' in quotes.
  std::string params;
  // Empty where no setup statement may be sent. The ping is a command of its own and does not
  // count among the queries.
  std::vector<std::string> expectedQueries;  // in order, before the ping
  std::string expectedError;                 // prefix; empty: the ping succeeds
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

ServerScript answeringLimit(Cell value) {
  ServerScript script;
  script.maxPacket.value = std::move(value);
  return script;
}

// The column count is given apart from the rows, because a result without rows still announces its
// columns: NoRow passes no rows and keeps one column, TwoColumns passes 2 to match its two cells.
ServerScript answeringLimitRows(std::vector<Row> rows, size_t columns = 1) {
  ServerScript script;
  script.maxPacket.rows = std::move(rows);
  script.maxPacket.columnCount = columns;
  return script;
}

ServerScript refusingLimit() {
  ServerScript script;
  script.maxPacket.error = ErrPacket{1193, "HY000", "Unknown system variable 'max_allowed_packet'"};
  return script;
}

// Ties the error to exact statement texts, so one SET NAMES can be refused while the next goes
// through. The vector is taken by value because its strings are moved into the script.
ServerScript refusing(std::vector<std::string> statements) {
  ServerScript script;
  for (std::string& statement : statements) {
    script.statementErrors.push_back(
        {std::move(statement), ErrPacket{1115, "42000", "Unknown character set"}});
  }
  return script;
}

ServerScript refusingSet() {
  ServerScript script;
  script.setError = ErrPacket{1193, "HY000", "Unknown system variable 'ParseTime'"};
  return script;
}

class SessionSetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SessionSetupTest, SendsTheStatementsInOrder) {
  const SetupCase& c = GetParam();
  auto server = TestServer::Start(c.script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + server->address() + ")/cards?" + c.params, logger);

  std::string failure = PingFailure(handle);
  // With no error expected this compares two empty strings and holds whatever the ping returned,
  // so the emptiness check on the next line is what catches an unexpected failure.
  EXPECT_EQ(failure.substr(0, c.expectedError.size()), c.expectedError) << failure;
  EXPECT_EQ(failure.empty(), c.expectedError.empty()) << failure;
  // A count of one shows that a failed setup is not retried on a fresh connection, and it makes
  // index 0 below valid.
  ASSERT_EQ(server->ConnectionCount(), 1u);
  // The quit is looked for in the record, so the copy must not be taken before the server has seen
  // the connection end. After a good ping the handle still holds its connection open, so there is
  // no end to wait for.
  if (!c.expectedError.empty()) {
    ASSERT_TRUE(server->WaitForIdle());
  }
  ConnectionRecord record = server->Connection(0);
  EXPECT_EQ(record.Queries(), c.expectedQueries);
  // A failed statement ends the connection with the quit command; a good one leaves it open.
  EXPECT_EQ(record.Received(kComQuit), !c.expectedError.empty());
  // 0x0e is the ping command; it must be missing after a failed setup, since the statements run
  // before the ping goes out.
  EXPECT_EQ(record.Received(0x0e), c.expectedError.empty());
}

// Zero and negative settings ask the server, positive ones and the default do not. A ping's
// payload is one byte, so it still fits under maxAllowedPacket=1 and under the answer 2, which
// leaves a limit of 1. The answer 9223372036854775807 is the largest signed 64-bit number and is
// taken; one more does not fit and is invalid. A plus sign, a suffix such as 64M, NULL and a
// result that is not one row of one column are refused too.
INSTANTIATE_TEST_SUITE_P(
    PacketLimit, SessionSetupTest,
    ::testing::Values(SetupCase{"AskedWhenZero", {}, "maxAllowedPacket=0", {kLimitQuery}, ""},
                      SetupCase{"AskedWhenNegative", {}, "maxAllowedPacket=-1", {kLimitQuery}, ""},
                      SetupCase{"NotAskedWhenPositive", {}, "maxAllowedPacket=1", {}, ""},
                      SetupCase{"NotAskedByDefault", {}, "", {}, ""},
                      SetupCase{"ServerError",
                                refusingLimit(),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "Error 1193 (HY000): Unknown system variable 'max_allowed_packet'"},
                      SetupCase{"NullAnswer",
                                answeringLimit(std::nullopt),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"NotANumber",
                                answeringLimit(std::string("64M")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"EmptyAnswer",
                                answeringLimit(std::string("")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      // The limit is the answer minus one: only 1 and above leave a limit that fits.
                      SetupCase{"SmallestNumber",
                                answeringLimit(std::string("-9223372036854775808")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer to SELECT @@max_allowed_packet: \"-9223372036854775808\""},
                      SetupCase{"ZeroAnswer",
                                answeringLimit(std::string("0")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"NegativeAnswer",
                                answeringLimit(std::string("-5")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"SignedAnswer",
                                answeringLimit(std::string("+1024")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"TooBig",
                                answeringLimit(std::string("9223372036854775808")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer"},
                      SetupCase{"LargestNumber",
                                answeringLimit(std::string("9223372036854775807")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                ""},
                      SetupCase{"SmallLimitStillPings",
                                answeringLimit(std::string("2")),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                ""},
                      SetupCase{"TwoRows",
                                answeringLimitRows({{"16777216"}, {"1"}}),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer to SELECT @@max_allowed_packet: more than one row"},
                      SetupCase{"NoRow",
                                answeringLimitRows({}),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer to SELECT @@max_allowed_packet: no row"},
                      SetupCase{"TwoColumns",
                                answeringLimitRows({{"16777216", "1"}}, 2),
                                "maxAllowedPacket=0",
                                {kLimitQuery},
                                "invalid answer to SELECT @@max_allowed_packet: expected one column"}),
    cardroll::testing::NameAfterCase());

// Entries without a meaning to the client become one SET, ordered by name: b=2 and a=1 come out as
// SET a = 1, b = 2. The charset is sent before them as SET NAMES, with the collation attached if
// there is one, and a collation alone sends nothing. A refused charset leads to the next in the
// list, and the error comes out of the ping when the last one is refused as well.
INSTANTIATE_TEST_SUITE_P(
    VariableEntries, SessionSetupTest,
    ::testing::Values(
        SetupCase{"OneStatementForAllEntries",
                  {},
                  "sql_mode=%27ANSI%27&time_zone=%27%2B00%3A00%27",
                  {"SET sql_mode = 'ANSI', time_zone = '+00:00'"},
                  ""},
        SetupCase{"AfterThePacketLimit", {}, "maxAllowedPacket=0&a=1", {kLimitQuery, "SET a = 1"}, ""},
        SetupCase{"SetNamesComesFirst",
                  {},
                  "b=2&charset=utf8mb4&a=1",
                  {"SET NAMES utf8mb4", "SET a = 1, b = 2"},
                  ""},
        SetupCase{"FirstCharsetWins",
                  {},
                  "charset=utf8mb4,latin1&collation=utf8mb4_unicode_ci",
                  {"SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci"},
                  ""},
        SetupCase{
            "SecondCharsetAfterARefusal",
            refusing({"SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci"}),
            "charset=utf8mb4,latin1&collation=utf8mb4_unicode_ci",
            {"SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci", "SET NAMES latin1 COLLATE utf8mb4_unicode_ci"},
            ""},
        SetupCase{"EveryCharsetRefused",
                  refusing({"SET NAMES nope1", "SET NAMES nope2"}),
                  "charset=nope1,nope2",
                  {"SET NAMES nope1", "SET NAMES nope2"},
                  "Error 1115 (42000): Unknown character set"},
        SetupCase{"RefusedEntry",
                  refusingSet(),
                  "ParseTime=true",
                  {"SET ParseTime = true"},
                  "Error 1193 (HY000): Unknown system variable 'ParseTime'"},
        SetupCase{"CollationAloneSendsNothing", {}, "collation=utf8mb4_unicode_ci", {}, ""}),
    cardroll::testing::NameAfterCase());

TEST(UnknownCollationTest, NothingIsSentAfterTheGreeting) {
  ServerScript script;
  // The server offers TLS, so with skip-verify a client that got past the collation check would
  // send an SSL request, and with false a handshake response. Both must stay unsent.
  script.tls = true;
  auto server = TestServer::Start(script);
  for (const char* tls : {"false", "skip-verify"}) {
    auto logger = std::make_shared<CapturingLogger>();
    mysql::DatabaseHandle handle =
        OpenLogged("cards:secret@tcp(" + server->address() + ")/cards?collation=nope&tls=" + tls, logger);
    EXPECT_EQ(PingFailure(handle), "unknown collation: \"nope\"") << tls;
  }
  ASSERT_TRUE(server->WaitForIdle());
  // One connection for each of the two modes: the client did connect, and it did not try again
  // after the error.
  ASSERT_EQ(server->ConnectionCount(), 2u);
  for (const ConnectionRecord& record : server->Records()) {
    EXPECT_FALSE(record.sslRequested);
    EXPECT_FALSE(record.handshakeReceived);
  }
}

struct LimitCase {
  const char* answer;
  bool cardQueryFits;
};

class PacketLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The card query's payload is 31 bytes; the limit is the server's answer minus one.
TEST_P(PacketLimitTest, IsTheAnswerMinusOne) {
  // The payload is the command byte plus the 30 characters of the query. Answers of 30, 31 and 32
  // leave limits of 29, 30 and 31, so the last is the first that fits.
  ServerScript script = answeringLimit(std::string(GetParam().answer));
  script.cardQuery.result = NameResult({std::string("Island")});
  auto server = TestServer::Start(script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + server->address() + ")/cards?maxAllowedPacket=0", logger);
  // This ping makes the connection and so fetches the limit; its single byte fits under the
  // smallest limit used here.
  ASSERT_EQ(PingFailure(handle), "");

  mysql::Result<mysql::ResultRows> rows = handle.Query("SELECT Name FROM CardPrinting;");
  if (GetParam().cardQueryFits) {
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // The rows are closed before the next ping, which must go over the same connection for the
    // count of one to hold.
    EXPECT_TRUE(rows->Close().ok());
  } else {
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().text(),
              "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  // Nothing was sent for a refused command, and the connection is still good for the ping.
  EXPECT_EQ(PingFailure(handle), "");
  EXPECT_EQ(server->ConnectionCount(), 1u);
  std::vector<std::string> queries = server->Connection(0).Queries();
  // The limit query is counted as well: it alone makes 1, and with the card query that got through
  // it makes 2.
  EXPECT_EQ(queries.size(), GetParam().cardQueryFits ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(SmallLimits, PacketLimitTest,
                         ::testing::Values(LimitCase{"30", false}, LimitCase{"31", false},
                                           LimitCase{"32", true}),
                         [](const auto& info) { return std::string("Answer") + info.param.answer; });

TEST(PositivePacketLimitTest, IsTheLimitItself) {
  // Here nothing is subtracted: a configured 31 admits the 31-byte payload, where the server would
  // have had to answer 32.
  for (const auto& [limit, fits] : {std::pair{"30", false}, std::pair{"31", true}}) {
    ServerScript script;
    script.cardQuery.result = NameResult({std::string("Island")});
    auto server = TestServer::Start(script);
    auto logger = std::make_shared<CapturingLogger>();
    mysql::DatabaseHandle handle = OpenLogged(
        "cards:secret@tcp(" + server->address() + ")/cards?maxAllowedPacket=" + std::string(limit), logger);
    ASSERT_EQ(PingFailure(handle), "") << limit;
    mysql::Result<mysql::ResultRows> rows = handle.Query("SELECT Name FROM CardPrinting;");
    EXPECT_EQ(rows.ok(), fits) << limit;
    if (rows.ok()) {
      EXPECT_TRUE(rows->Close().ok());
    }
  }
}

}  // namespace
}  // namespace cardroll::testing
