// What the handshake response carries: capability flags, packet size, character set, the
// attribute block, and the TLS upgrade with its fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace cardroll::testing {
namespace {

// Logs in to the test server and checks what the server recorded. Opening a handle dials nothing,
// so in each test a ping makes the first connection, and only then is there a record to read.
// Expected flags are this constant plus the bits that the connection string, the greeting and TLS
// add: 0x4 long flag, 0x8 database, 0x2 found rows, 0x10000 multi statements, 0x800 TLS. The last
// tests use a server without TLS, where the login stops at the greeting or the whole handle goes
// on in plain text.
constexpr uint32_t kBase = 0x1AA281;

// One login: what the server offers, what the connection string adds, and what the response must
// then carry. The character set is 45 unless the string names a collation.
struct HandshakeCase {
  const char* name;
  ServerScript script;
  std::string database;
  std::string params;
  uint32_t expectedCapabilities;
  uint8_t expectedCharset = 45;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

ServerScript offering(uint32_t capabilities, bool tls = false) {
  ServerScript script;
  script.greeting.capabilities = capabilities;
  script.tls = tls;
  return script;
}

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, SendsTheFlagsAndCharacterSet) {
  const HandshakeCase& c = GetParam();
  auto server = TestServer::Start(c.script);
  auto logger = std::make_shared<CapturingLogger>();
  std::string dsn = "cards:secret@tcp(" + server->address() + ")/" + c.database;
  mysql::DatabaseHandle handle = OpenLogged(dsn + (c.params.empty() ? "" : "?" + c.params), logger);

  ASSERT_EQ(PingFailure(handle), "");
  ConnectionRecord record = server->Connection(0);
  EXPECT_EQ(record.capabilities, c.expectedCapabilities) << std::hex << record.capabilities;
  // Zero in every case, the one that sets maxAllowedPacket=1234 included: the setting does not
  // travel in the response.
  EXPECT_EQ(record.maxPacketSize, 0u);
  EXPECT_EQ(record.charset, c.expectedCharset);
  EXPECT_EQ(record.sslRequested, (c.expectedCapabilities & 0x800) != 0);
  // Without a database the field must be absent, not empty, in step with the missing 0x8 flag.
  if (c.database.empty()) {
    EXPECT_FALSE(record.database.has_value());
  } else {
    EXPECT_EQ(record.database, c.database);
  }
}

const uint32_t kServerDefault = DefaultServerCapabilities(false);
// The default offer less the long flag. The cases that use it expect a response without 0x4, so
// the client may ask for this flag only when the greeting has it.
const uint32_t kServerWithoutLongFlag = kServerDefault & ~uint32_t{0x4};

// FoundRowsAndMultiStatements worked out: 0x1AA281 with 0x4, 0x8, 0x2 and 0x10000 gives 0x1BA28F.
// The collation cases expect the collation's number in a one-byte field, where 255 is the largest
// that fits.
INSTANTIATE_TEST_SUITE_P(
    Response, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"WithDatabase", {}, "cards", "", kBase | 0x4 | 0x8},
        HandshakeCase{"WithoutDatabase", {}, "", "", kBase | 0x4},
        HandshakeCase{"ServerWithoutLongFlag", offering(kServerWithoutLongFlag), "cards", "", kBase | 0x8},
        HandshakeCase{"FoundRowsAndMultiStatements",
                      {},
                      "cards",
                      "clientFoundRows=true&multiStatements=true",
                      kBase | 0x4 | 0x8 | 0x2 | 0x10000},
        HandshakeCase{"FoundRowsAlone", offering(kServerWithoutLongFlag), "", "clientFoundRows=1",
                      kBase | 0x2},
        HandshakeCase{"Tls", offering(DefaultServerCapabilities(true), true), "cards", "tls=skip-verify",
                      kBase | 0x4 | 0x8 | 0x800},
        HandshakeCase{"PreferredWithTlsOffered", offering(DefaultServerCapabilities(true), true), "",
                      "tls=preferred", kBase | 0x4 | 0x800},
        HandshakeCase{
            "MaxAllowedPacketDoesNotReachTheResponse", {}, "", "maxAllowedPacket=1234", kBase | 0x4},
        HandshakeCase{"GbkCollation", {}, "", "collation=gbk_chinese_ci", kBase | 0x4, 28},
        HandshakeCase{"Utf8mb4UnicodeCollation", {}, "", "collation=utf8mb4_unicode_ci", kBase | 0x4, 224},
        HandshakeCase{"Latin1Collation", {}, "", "collation=latin1_swedish_ci", kBase | 0x4, 8},
        HandshakeCase{"HighestCollation", {}, "", "collation=utf8mb4_0900_ai_ci", kBase | 0x4, 255}),
    cardroll::testing::NameAfterCase());

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Takes out a leading _client_name pair so that the rest can be compared exactly. Only the first
// pair is looked at: sent anywhere else, the name would stay in the list and fail the comparison.
// If it is missing, clientName is left as it was.
Attributes withoutClientName(Attributes attributes, std::string& clientName) {
  if (!attributes.empty() && attributes.front().first == "_client_name") {
    clientName = attributes.front().second;
    attributes.erase(attributes.begin());
  }
  return attributes;
}

TEST(AttributeBlockTest, OwnPairsThenTheConfiguredOnesInOrder) {
  auto server = TestServer::Start();
  auto logger = std::make_shared<CapturingLogger>();
  // Each piece of the attribute list has its own rule: skipped has no colon and is dropped, b:x:y
  // is split at the first colon, the second app is kept beside the first, and an empty key or
  // value is sent as empty.
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + server->address() +
                     ")/cards?connectionAttributes=app:cards,skipped,b:x:y,app:2,:v,e:",
                 logger);
  ASSERT_EQ(PingFailure(handle), "");

  std::string clientName;
  Attributes attributes = withoutClientName(server->Connection(0).attributes, clientName);
  EXPECT_FALSE(clientName.empty());
  // The test and the client are one process, so getpid gives the expected _pid. The host goes
  // without its port.
  EXPECT_EQ(attributes, (Attributes{{"_os", "linux"},
                                    {"_platform", "amd64"},
                                    {"_pid", std::to_string(::getpid())},
                                    {"_server_host", "127.0.0.1"},
                                    {"app", "cards"},
                                    {"b", "x:y"},
                                    {"app", "2"},
                                    {"", "v"},
                                    {"e", ""}}));
}

TEST(AttributeBlockTest, UnixSocketHasNoServerHost) {
  auto server = TestServer::StartUnix({}, MakeTempDir() + "/attrs.sock");
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged("cards:secret@unix(" + server->address() + ")/cards", logger);
  ASSERT_EQ(PingFailure(handle), "");

  std::string clientName;
  Attributes attributes = withoutClientName(server->Connection(0).attributes, clientName);
  // Compared whole, so a _server_host pair, or any other extra one, would fail here.
  EXPECT_EQ(attributes,
            (Attributes{{"_os", "linux"}, {"_platform", "amd64"}, {"_pid", std::to_string(::getpid())}}));
}

struct TlsOfferCase {
  const char* name;
  std::string params;
  std::string expectedError;  // empty: goes on in plain text
};

void PrintTo(const TlsOfferCase& c, std::ostream* os) { *os << c.name; }

class TlsNotOfferedTest : public ::testing::TestWithParam<TlsOfferCase> {};

TEST_P(TlsNotOfferedTest, FailsOrGoesOnInPlainText) {
  const TlsOfferCase& c = GetParam();
  auto server = TestServer::Start();  // offers no TLS
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + server->address() + ")/cards?" + c.params, logger);

  EXPECT_EQ(PingFailure(handle), c.expectedError);
  // Even a refused login has connected, since the client learns what the server offers only from
  // the greeting.
  ASSERT_TRUE(server->WaitForConnections(1));
  ConnectionRecord record = server->Connection(0);
  EXPECT_FALSE(record.sslRequested);
  // A refusal comes before the response, so the server must have received none; after a fallback
  // it must have one.
  EXPECT_EQ(record.handshakeReceived, c.expectedError.empty());
  if (c.expectedError.empty()) {
    EXPECT_EQ(record.capabilities & 0x800, 0u);
    // The handle's later connections do not ask for TLS either.
    EXPECT_EQ(handle.pool().settings().tlsMode, mysql::net::TlsMode::kNone);
  } else {
    // A refusal leaves the setting alone, so one failed login does not lose the demand for TLS.
    EXPECT_NE(handle.pool().settings().tlsMode, mysql::net::TlsMode::kNone);
  }
}

const std::string kTlsNotSupported = "TLS requested but server does not support TLS";

// Preferred falls back by itself; the other two modes do so only with
// allowFallbackToPlaintext=true.
INSTANTIATE_TEST_SUITE_P(Greeting, TlsNotOfferedTest,
                         ::testing::Values(TlsOfferCase{"Verify", "tls=true", kTlsNotSupported},
                                           TlsOfferCase{"SkipVerify", "tls=skip-verify", kTlsNotSupported},
                                           TlsOfferCase{"VerifyWithFallback",
                                                        "tls=true&allowFallbackToPlaintext=true", ""},
                                           TlsOfferCase{"SkipVerifyWithFallback",
                                                        "tls=skip-verify&allowFallbackToPlaintext=true", ""},
                                           TlsOfferCase{"Preferred", "tls=preferred", ""}),
                         cardroll::testing::NameAfterCase());

// A second connection, made after the first one broke while idle, asks for TLS no more.
TEST(TlsFallbackTest, LaterConnectionsOfTheHandleGoWithoutTls) {
  ServerScript script;
  // The server drops each connection after its ping, so the handle's idle connection is dead by
  // the time of the query and a second one has to be made.
  script.closeAfterPing = Connections::All();
  script.cardQuery.result = NameResult({std::string("Island")});
  auto server = TestServer::Start(script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + server->address() + ")/cards?tls=preferred", logger);

  ASSERT_EQ(PingFailure(handle), "");
  // The first connection must be over before the query starts, or the count of two below would not
  // be certain.
  ASSERT_TRUE(server->WaitForIdle());
  mysql::Result<mysql::ResultRows> rows = handle.Query("SELECT Name FROM CardPrinting;");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_TRUE(rows->Next());
  EXPECT_TRUE(rows->Close().ok());
  ASSERT_EQ(server->ConnectionCount(), 2u);
  for (const ConnectionRecord& record : server->Records()) {
    EXPECT_FALSE(record.sslRequested);
    EXPECT_EQ(record.capabilities & 0x800, 0u);
  }
}

}  // namespace
}  // namespace cardroll::testing
