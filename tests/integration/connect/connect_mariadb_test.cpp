// Connecting to a real MariaDB: every login method its accounts use, refusals after one
// attempt, TLS, the unix socket, and the settings read back from the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/connect/loopback_relay.h"
#include "tests/support/mariadb_fixture.h"
#include "tests/support/test_names.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace cardroll::testing {
namespace {

// These tests log in to the fixture's MariaDB through connection strings and check what the client
// reports and what the server then says of the session. Each case builds a string, opens a handle
// with a capturing logger, pings it and compares the failure text, which is empty on success;
// session facts are then read back with queryValue over the same handle. The login and session
// tables go through LoopbackRelay, whose count of accepted connections shows whether the client
// dialled again. In the login and TLS tables an empty expectedError selects the success path.
const std::string kNativeRefused = "this user requires mysql native password authentication";
// Has to stay below kNativeRefused: objects at namespace scope in one file are initialized in the
// order of their definitions, and this one reads the other.
const std::string kNativeFallbackLine =
    "could not use requested auth plugin 'mysql_native_password': " + kNativeRefused;
// Only the opening of the client's message, which is enough because the login test compares
// prefixes.
const std::string kOldRefused = "this user requires old password authentication. If you still want to use it";

// The single value of the first row of `query`, or the failure's text in brackets.
std::string queryValue(mysql::DatabaseHandle& handle, const std::string& query) {
  // Failures come back as text in brackets, so a plain comparison with the expected value fails
  // and shows the reason. A result without rows gives an empty string.
  mysql::Result<mysql::ResultRows> rows = handle.Query(query);
  if (!rows.ok()) return "[" + rows.error().text() + "]";
  std::string value;
  if (rows->Next()) {
    std::string_view text;
    mysql::Status scanned = rows->ScanText(text);
    // The text is copied while the rows are still open, so that the value does not depend on what
    // the view points into after Close.
    value = scanned.ok() ? std::string(text) : "[" + scanned.error().text() + "]";
  }
  mysql::Status closed = rows->Close();
  // An error from Close replaces a value that was already read, so a result that ends badly cannot
  // pass as a good one.
  return closed.ok() ? value : "[" + closed.error().text() + "]";
}

struct LoginCase {
  const char* name;
  std::string credentials;  // user[:password]
  std::string database;     // escaped as in a connection string
  std::string params;
  std::string expectedError;  // prefix; empty: the ping succeeds
  // The whole log is compared with this list, so an empty list demands that the client logged
  // nothing.
  std::vector<std::string> expectedLines;
};

// GoogleTest finds this overload by the argument's namespace and shows the case's name in
// failures; it must stay in the namespace of LoginCase.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class MariaDbLoginTest : public ::testing::TestWithParam<LoginCase> {};

// Every case goes through the relay, which shows that a refusal is not tried again.
TEST_P(MariaDbLoginTest, LogsInOnceOrIsRefusedOnce) {
  const LoginCase& c = GetParam();
  // Declared before the handle and so destroyed after it: the relay is still there while the
  // handle closes its connection.
  LoopbackRelay relay(static_cast<uint16_t>(MariaDb().port));
  auto logger = std::make_shared<CapturingLogger>();
  std::string dsn = c.credentials + "@tcp(" + relay.address() + ")/" + c.database;
  // The question mark is added only when there are parameters: the NoDatabase case, with neither
  // database nor parameters, ends in a bare ")/".
  mysql::DatabaseHandle handle = OpenLogged(dsn + (c.params.empty() ? "" : "?" + c.params), logger);

  std::string failure = PingFailure(handle);
  // With an empty expectedError this compares two empty strings and passes whatever happened; the
  // next check is the one that catches an unexpected failure.
  EXPECT_EQ(failure.substr(0, c.expectedError.size()), c.expectedError) << failure;
  EXPECT_EQ(failure.empty(), c.expectedError.empty()) << failure;
  EXPECT_EQ(logger->messages(), c.expectedLines);
  if (c.expectedError.empty()) {
    // CURRENT_USER() gives user@host, so both sides are cut at the first colon of the credentials:
    // for "native_user:native-secret" that is 11 characters, "native_user". Credentials without a
    // colon would leave the host in the comparison.
    EXPECT_EQ(queryValue(handle, "SELECT CURRENT_USER()").substr(0, c.credentials.find(':')),
              c.credentials.substr(0, c.credentials.find(':')));
  }
  // On success this also covers the CURRENT_USER() query, which has to reuse the connection that
  // the ping opened.
  EXPECT_EQ(relay.accepted(), 1u);
}

// Cases with empty params rest on the connection string's defaults: native passwords are
// permitted, old ones are not. Ed25519WithNativeRefused expects the native refusal although the
// account uses ed25519, because the client turns down the plugin requested first and never gets to
// the switch. In "odd_user:p:a@s/s" the user ends at the first colon, while the password keeps its
// later colon, its at sign and its slash.
INSTANTIATE_TEST_SUITE_P(
    Accounts, MariaDbLoginTest,
    ::testing::Values(
        LoginCase{
            "NativePermitted", "native_user:native-secret", "cards", "allowNativePasswords=true", "", {}},
        LoginCase{"NativeRefused",
                  "native_user:native-secret",
                  "cards",
                  "allowNativePasswords=false",
                  kNativeRefused,
                  {kNativeFallbackLine}},
        LoginCase{
            "Ed25519ThroughTheSwitch", "ed_user:ed-secret", "cards", "allowNativePasswords=true", "", {}},
        LoginCase{"Ed25519WithNativeRefused",
                  "ed_user:ed-secret",
                  "cards",
                  "allowNativePasswords=false",
                  kNativeRefused,
                  {kNativeFallbackLine}},
        LoginCase{"Ed25519WrongPassword",
                  "ed_user:other",
                  "cards",
                  "",
                  "Error 1045 (28000): Access denied for user 'ed_user'@",
                  {}},
        LoginCase{"OldPasswordPermitted", "old_user:old-secret", "cards", "allowOldPasswords=true", "", {}},
        LoginCase{"OldPasswordRefused", "old_user:old-secret", "cards", "", kOldRefused, {}},
        LoginCase{"WrongPassword",
                  "native_user:wrong",
                  "cards",
                  "",
                  "Error 1045 (28000): Access denied for user 'native_user'@",
                  {}},
        LoginCase{"UnknownUser",
                  "nobody:x",
                  "cards",
                  "",
                  "Error 1045 (28000): Access denied for user 'nobody'@",
                  {}},
        LoginCase{"UnknownDatabase",
                  "native_user:native-secret",
                  "nope",
                  "",
                  "Error 1044 (42000): Access denied for user 'native_user'@'%' to database 'nope'",
                  {}},
        LoginCase{"NoDatabase", "native_user:native-secret", "", "", "", {}},
        LoginCase{"AwkwardDatabaseName", "native_user:native-secret", "card%20data%2F%3F%25", "", "", {}},
        LoginCase{"PasswordWithColonAtSlash", "odd_user:p:a@s/s", "cards", "", "", {}},
        LoginCase{"RequireSslWithoutTls",
                  "ssl_user:ssl-secret",
                  "cards",
                  "",
                  "Error 1045 (28000): Access denied for user 'ssl_user'@",
                  {}},
        LoginCase{"RequireSslWithTls", "ssl_user:ssl-secret", "cards", "tls=skip-verify", "", {}}),
    cardroll::testing::NameAfterCase());

// The login table shows only that this name is accepted; here the server tells which database was
// selected. The escapes %20, %2F, %3F and %25 stand for blank, slash, question mark and percent
// sign. The suite name does not clash with the parameterized one, which is registered with the
// prefix "Accounts/".
TEST(MariaDbLoginTest, AwkwardDatabaseNameIsSelected) {
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(
      "native_user:native-secret@tcp(" + MariaDb().tcpAddress() + ")/card%20data%2F%3F%25", logger);
  ASSERT_EQ(PingFailure(handle), "");
  EXPECT_EQ(queryValue(handle, "SELECT DATABASE()"), "card data/?%");
}

TEST(MariaDbUnixSocketTest, LogsInOverTheSocket) {
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged("ed_user:ed-secret@unix(" + MariaDb().socket + ")/cards", logger);
  ASSERT_EQ(PingFailure(handle), "");
  // The server reports the host of a socket client as localhost, so the answer 1 confirms both the
  // account and the route.
  EXPECT_EQ(queryValue(handle, "SELECT @@socket = @@socket AND USER() LIKE 'ed_user@localhost'"), "1");
  EXPECT_TRUE(logger->messages().empty());
}

struct TlsCase {
  const char* name;
  std::string params;
  // Looked at only when unixSocket is false.
  bool localhost;  // the name the certificate is valid for, else 127.0.0.1
  bool unixSocket;
  std::string expectedError;  // part of the failure; empty: connects
  // Compared only after a successful connection; in cases that expect an error it has no effect.
  bool encrypted;
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

// The variable is set before the suite's first test and is not restored, so later suites in the
// same process see it too.
class MariaDbTlsTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  // The fixture's CA stands in for the system's trusted roots; it is read at the first
  // verifying handshake of the process.
  static void SetUpTestSuite() { ::setenv("SSL_CERT_FILE", MariaDb().caFile.c_str(), 1); }
};

TEST_P(MariaDbTlsTest, VerifiesOrSkipsAsTheModeSays) {
  const TlsCase& c = GetParam();
  const MariaDbFixture& db = MariaDb();
  std::string head = c.unixSocket  ? "unix(" + db.socket + ")"
                     : c.localhost ? "tcp(" + db.localhostAddress() + ")"
                                   : "tcp(" + db.tcpAddress() + ")";
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("native_user:native-secret@" + head + "/cards?" + c.params, logger);

  std::string failure = PingFailure(handle);
  if (!c.expectedError.empty()) {
    // An unexpected success fails here as well, since a non-empty text is never found in an empty
    // failure.
    EXPECT_NE(failure.find(c.expectedError), std::string::npos) << failure;
    return;
  }
  ASSERT_EQ(failure, "");
  std::string cipher = queryValue(
      handle,
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'");
  // The server leaves Ssl_cipher empty for a session without TLS, so encryption is judged by the
  // server's view and not by the client's.
  EXPECT_EQ(!cipher.empty(), c.encrypted) << cipher;
  // A failed query returns bracketed text, which is not empty and would otherwise count as a
  // cipher.
  EXPECT_EQ(cipher.find('['), std::string::npos) << cipher;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MariaDbTlsTest,
    ::testing::Values(TlsCase{"VerifiedForLocalhost", "tls=true", true, false, "", true},
                      TlsCase{"IpAddressNotInTheCertificate", "tls=true", false, false, "certificate", false},
                      TlsCase{"VerifyingOverUnixSocketHasNoName", "tls=true", false, true, "tls", false},
                      TlsCase{"SkipVerifyOnIpAddress", "tls=skip-verify", false, false, "", true},
                      TlsCase{"PreferredOnIpAddress", "tls=preferred", false, false, "", true},
                      TlsCase{"SkipVerifyOverUnixSocket", "tls=skip-verify", false, true, "", true},
                      TlsCase{"NoTls", "tls=false", false, false, "", false}),
    cardroll::testing::NameAfterCase());

struct SessionCase {
  const char* name;
  std::string params;
  std::string query;
  std::string expected;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class MariaDbSessionTest : public ::testing::TestWithParam<SessionCase> {};

// The handle keeps its one connection, so the query reads the session the entries were set on.
TEST_P(MariaDbSessionTest, EntriesReachTheSession) {
  const SessionCase& c = GetParam();
  LoopbackRelay relay(static_cast<uint16_t>(MariaDb().port));
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle =
      OpenLogged("native_user:native-secret@tcp(" + relay.address() + ")/cards?" + c.params, logger);
  ASSERT_EQ(PingFailure(handle), "");
  EXPECT_EQ(queryValue(handle, c.query), c.expected);
  // A second connection would be a second session, and the value read might then not come from the
  // one that was pinged.
  EXPECT_EQ(relay.accepted(), 1u);
}

// Values arrive percent-encoded: %27%2B00%3A00%27 is '+00:00' with its quotes, which belong to the
// SQL value being set. The server expands the mode ANSI into the list of modes expected here. In
// "nope,latin1" the first charset is unknown to the server, so the client has to go on to the
// second.
INSTANTIATE_TEST_SUITE_P(
    Params, MariaDbSessionTest,
    ::testing::Values(SessionCase{"SqlModeAndTimeZone", "sql_mode=%27ANSI%27&time_zone=%27%2B00%3A00%27",
                                  "SELECT CONCAT_WS(' ', @@session.sql_mode, @@session.time_zone)",
                                  "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI +00:00"},
                      SessionCase{"CharsetWithCollation", "charset=utf8mb4&collation=utf8mb4_unicode_ci",
                                  "SELECT CONCAT_WS(' ', @@character_set_connection, @@collation_connection)",
                                  "utf8mb4 utf8mb4_unicode_ci"},
                      SessionCase{"CharsetFallback", "charset=nope,latin1&collation=latin1_german1_ci",
                                  "SELECT CONCAT_WS(' ', @@character_set_connection, @@collation_connection)",
                                  "latin1 latin1_german1_ci"},
                      SessionCase{"PacketLimitFromTheServer", "maxAllowedPacket=0",
                                  "SELECT @@max_allowed_packet > 1024", "1"},
                      SessionCase{"CollationAloneInTheHandshake", "collation=utf8mb4_bin",
                                  "SELECT @@collation_connection", "utf8mb4_bin"}),
    cardroll::testing::NameAfterCase());

// Parameter names are case-sensitive: ParseTime is not taken as parseTime but passed on as a
// system variable, and the server's refusal has to fail the whole connection.
TEST(MariaDbSessionTest, RefusedEntryFailsTheConnection) {
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(
      "native_user:native-secret@tcp(" + MariaDb().tcpAddress() + ")/cards?ParseTime=true", logger);
  EXPECT_EQ(PingFailure(handle), "Error 1193 (HY000): Unknown system variable 'ParseTime'");
}

}  // namespace
}  // namespace cardroll::testing
