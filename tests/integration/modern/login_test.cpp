// Every login method that MySQL 9.7 and MariaDB 11.8 offer, over TCP, TLS and the Unix socket, with
// the right and the wrong password; TLS verification against the test CA and the refusals of a
// TLS-only account; the errors of the database, the table and the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/modern/modern_servers.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

// The password of utf8_user in both seeds: 55 characters in five scripts and an emoji, 100 bytes.
const std::string kUtf8Password =
    "P\xC3\xA4ssw\xC3\xB6rd-\xE5\xAF\x86\xE7\xA0\x81-\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB"
    "\xD1\x8C-\xF0\x9F\x94\x91-\xC3\x86\xC3\x98\xC3\x85-\xE9\x95\xB7\xE3\x81\x84\xE3\x83\x91"
    "\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xA7\xE3\x81\x99-0123456789-\xCE"
    "\xBE\xCE\xB5\xCF\x83\xCE\xBA\xCE\xB5\xCF\x80\xCE\xAC\xCE\xB6\xCF\x89";

// The cases fill this aggregate by position, so the order of the fields is part of its use: a new
// field belongs at the end, with a default. A case that should succeed can stop after config or
// trust. "caching sha2 over the socket" gives three values and so runs with the system roots,
// expects kCards and expects no message. A failing case has to write out trust and an empty
// expectedOut merely to reach expectedErr.
struct LoginCase {
  // A string literal in each case, so the struct need not own it. The same text may stand in both
  // lists below, as "long UTF-8 password" does: the instantiation prefix, MySql or MariaDb, keeps
  // the full test names apart.
  const char* name;
  // Decides both whether the case is skipped and which server the program is run against.
  Server server;
  // The placeholders are still in the text when the test body hands it to RunAgainst() together
  // with the server, so a case never names a real port or socket path.
  std::string config;  // JSON; TCP, LOCALHOST and SOCKET stand for the server's addresses
  // Makes a difference to the cases that add kTls. Those that should connect name kTestCa, because
  // the system roots do not accept the server's chain, as "TLS with the system roots" shows.
  Trust trust = Trust::kSystem;
  // Compared only when expectedErr is empty; the "" in the failing cases is there to fill the
  // position.
  std::string expectedOut = kCards;
  // One element for each message, in the order of printing, since the vectors are compared element
  // by element. A denied login gives one; "parsec is refused" gives two, the line tagged [mysql]
  // and then the error itself.
  std::vector<std::string> expectedErr = {};  // Messages(stderr); empty: exit status 0
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LoginCase. Without it a failure would show the parameter as a dump of its raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// A config.json for `user` on `net`/`addr`; `extra` is more members, each with its leading comma.
std::string Config(const std::string& user, const std::string& password, const std::string& net,
                   const std::string& addr, const std::string& db = "cards", const std::string& extra = "") {
  // The values are pasted in without JSON escaping, so none may hold a double quote, a backslash
  // or a control character. The UTF-8 password passes as its plain bytes, which JSON allows.
  // `extra` lands between the closing quote of DBName and the brace, hence the leading comma: with
  // kNative the text ends in "DBName": "cards", "AllowNativePasswords": true}.
  return "{\"User\": \"" + user + "\", \"Passwd\": \"" + password + "\", \"Net\": \"" + net +
         "\", \"Addr\": \"" + addr + "\", \"DBName\": \"" + db + "\"" + extra + "}";
}

// The value is the JSON string "true", not a boolean as in kNative. It asks for TLS with the
// certificate checked, which is why the cases with an untrusted CA fail. Both constants start with
// a comma, so kNative + kTls joins into two members.
const std::string kTls = ", \"TLSConfig\": \"true\"";
// Every MariaDB case but one carries this; the exception tests the refusal that follows from
// leaving it out. No MySQL case has it, so those logins also show that the setting is not needed
// there.
const std::string kNative = ", \"AllowNativePasswords\": true";

// `host` is the client as the server sees it, not the address in the config. The 1044 errors of
// the database cases quote the account's host pattern '%' instead, so they are written out in full
// and do not come from here.
std::string Denied(const std::string& user, const std::string& host) {
  return "Error 1045 (28000): Access denied for user '" + user + "'@'" + host + "' (using password: YES)";
}

// Holds no state: each case is a separate run of the program, and both lists below share the one
// test body.
class ModernLoginTest : public ::testing::TestWithParam<LoginCase> {};

// Checks the output, the exit status and the messages with EXPECT, not ASSERT, so a single failing
// run shows all three.
TEST_P(ModernLoginTest, ListsOrReportsOnce) {
  const LoginCase& c = GetParam();
  // Has to come before ServerOf() and RunAgainst(), which need the server. The check is made for
  // each case, so the lack of one server leaves the cases of the other running.
  SKIP_WITHOUT_SERVER(c.server);
  ProgramResult run = RunAgainst(ServerOf(c.server), c.config, c.trust);
  // A failing run must leave stdout empty, even for "NULL name", where the login succeeds and the
  // error comes only while the rows are read: no partial list may be printed.
  EXPECT_EQ(run.out, c.expectedErr.empty() ? c.expectedOut : "");
  // A failure has to end in exactly 1; a crash or another status does not pass as the expected
  // error.
  EXPECT_TRUE(run.ExitedWith(c.expectedErr.empty() ? 0 : 1)) << run.Describe() << "\n" << run.err;
  // Exact equality refuses a message printed twice. It also holds for the successful cases, where
  // a stray message fails the test despite exit status 0.
  EXPECT_EQ(Messages(run.err), c.expectedErr) << run.err;
}

// The name the server gives to a client on the Unix socket, whatever the path.
const std::string kSocketHost = "localhost";
// The client's address on the loopback interface. A server that resolves client names would
// usually report localhost here, and the wrong-password cases over TCP would no longer match.
const std::string kTcpHost = "127.0.0.1";

// Both SHA-2 methods go through the three transports with the right and the wrong password. The
// certificate refusals use the right password and expect a tls message, not Denied(), because the
// handshake fails before any login. For narrow_user a database that does not exist and one it may
// not use give the same 1044, so the client cannot tell them apart. The last two cases log in with
// a good account and fail later, at the query and at the first column of a row.
INSTANTIATE_TEST_SUITE_P(
    MySql, ModernLoginTest,
    ::testing::Values(
        // caching_sha2_password: the RSA key exchange in plain TCP, the password inside TLS, and in
        // clear over the socket, which the server counts as secure.
        LoginCase{"caching sha2 with the RSA key", Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP")},
        LoginCase{"caching sha2 over TLS", Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards", kTls), Trust::kTestCa},
        LoginCase{"caching sha2 over the socket", Server::kMySql,
                  Config("sha2_user", "sha2-secret", "unix", "SOCKET")},
        LoginCase{"caching sha2 wrong password",
                  Server::kMySql,
                  Config("sha2_user", "wrong", "tcp", "TCP"),
                  Trust::kSystem,
                  "",
                  {Denied("sha2_user", kTcpHost)}},
        LoginCase{"caching sha2 wrong password over TLS",
                  Server::kMySql,
                  Config("sha2_user", "wrong", "tcp", "TCP", "cards", kTls),
                  Trust::kTestCa,
                  "",
                  {Denied("sha2_user", kTcpHost)}},
        LoginCase{"caching sha2 wrong password over the socket",
                  Server::kMySql,
                  Config("sha2_user", "wrong", "unix", "SOCKET"),
                  Trust::kSystem,
                  "",
                  {Denied("sha2_user", kSocketHost)}},
        LoginCase{"sha256 with the RSA key", Server::kMySql,
                  Config("sha256_user", "sha256-secret", "tcp", "TCP")},
        LoginCase{"sha256 over TLS", Server::kMySql,
                  Config("sha256_user", "sha256-secret", "tcp", "TCP", "cards", kTls), Trust::kTestCa},
        LoginCase{"sha256 over the socket", Server::kMySql,
                  Config("sha256_user", "sha256-secret", "unix", "SOCKET")},
        LoginCase{"sha256 wrong password",
                  Server::kMySql,
                  Config("sha256_user", "wrong", "tcp", "TCP"),
                  Trust::kSystem,
                  "",
                  {Denied("sha256_user", kTcpHost)}},
        LoginCase{"sha256 wrong password over TLS",
                  Server::kMySql,
                  Config("sha256_user", "wrong", "tcp", "TCP", "cards", kTls),
                  Trust::kTestCa,
                  "",
                  {Denied("sha256_user", kTcpHost)}},
        LoginCase{"sha256 wrong password over the socket",
                  Server::kMySql,
                  Config("sha256_user", "wrong", "unix", "SOCKET"),
                  Trust::kSystem,
                  "",
                  {Denied("sha256_user", kSocketHost)}},
        LoginCase{"long UTF-8 password", Server::kMySql, Config("utf8_user", kUtf8Password, "tcp", "TCP")},
        LoginCase{"long UTF-8 password over TLS", Server::kMySql,
                  Config("utf8_user", kUtf8Password, "tcp", "TCP", "cards", kTls), Trust::kTestCa},
        // TLS verified by either name the certificate holds, and refused for a CA we do not trust.
        LoginCase{"TLS verified by localhost", Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "LOCALHOST", "cards", kTls), Trust::kTestCa},
        LoginCase{"TLS with the system roots",
                  Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards", kTls),
                  Trust::kSystem,
                  "",
                  {"tls: certificate verify failed: self-signed certificate in certificate chain"}},
        LoginCase{"TLS with the wrong CA",
                  Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "LOCALHOST", "cards", kTls),
                  Trust::kUntrustedCa,
                  "",
                  {"tls: certificate verify failed: self-signed certificate in certificate chain"}},
        LoginCase{"REQUIRE SSL account without TLS",
                  Server::kMySql,
                  Config("ssl_user", "ssl-secret", "tcp", "TCP"),
                  Trust::kSystem,
                  "",
                  {Denied("ssl_user", kTcpHost)}},
        LoginCase{"REQUIRE SSL account over TLS", Server::kMySql,
                  Config("ssl_user", "ssl-secret", "tcp", "TCP", "cards", kTls), Trust::kTestCa},
        // The databases, the table and the rows.
        LoginCase{"unknown database",
                  Server::kMySql,
                  Config("narrow_user", "narrow-secret", "tcp", "TCP", "nosuch"),
                  Trust::kSystem,
                  "",
                  {"Error 1044 (42000): Access denied for user 'narrow_user'@'%' to database 'nosuch'"}},
        LoginCase{
            "forbidden database",
            Server::kMySql,
            Config("narrow_user", "narrow-secret", "tcp", "TCP", "secret_cards"),
            Trust::kSystem,
            "",
            {"Error 1044 (42000): Access denied for user 'narrow_user'@'%' to database 'secret_cards'"}},
        LoginCase{"missing table",
                  Server::kMySql,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards_tableless"),
                  Trust::kSystem,
                  "",
                  {"Error 1146 (42S02): Table 'cards_tableless.CardPrinting' doesn't exist"}},
        LoginCase{
            "NULL name",
            Server::kMySql,
            Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards_null"),
            Trust::kSystem,
            "",
            {"sql: Scan error on column index 0, name \"Name\": converting NULL to string is unsupported"}}),
    NameAfterCase());

// A config here needs kNative even for the ed25519 and SHA-2 accounts, so a new case without it
// would fail with the two native password messages before its own method is tried. Where TLS is
// wanted as well, the two constants are added together. The refusals of parsec and of the
// collation come from the client, hence texts without a server error number.
INSTANTIATE_TEST_SUITE_P(
    MariaDb, ModernLoginTest,
    ::testing::Values(
        LoginCase{"native", Server::kMariaDb,
                  Config("native_user", "native-secret", "tcp", "TCP", "cards", kNative)},
        LoginCase{"native over TLS", Server::kMariaDb,
                  Config("native_user", "native-secret", "tcp", "TCP", "cards", kNative + kTls),
                  Trust::kTestCa},
        LoginCase{"native over the socket", Server::kMariaDb,
                  Config("native_user", "native-secret", "unix", "SOCKET", "cards", kNative)},
        LoginCase{"native wrong password",
                  Server::kMariaDb,
                  Config("native_user", "wrong", "tcp", "TCP", "cards", kNative),
                  Trust::kSystem,
                  "",
                  {Denied("native_user", kTcpHost)}},
        LoginCase{"ed25519", Server::kMariaDb,
                  Config("ed_user", "ed-secret", "tcp", "TCP", "cards", kNative)},
        LoginCase{"ed25519 over the socket", Server::kMariaDb,
                  Config("ed_user", "ed-secret", "unix", "SOCKET", "cards", kNative)},
        LoginCase{"ed25519 wrong password",
                  Server::kMariaDb,
                  Config("ed_user", "wrong", "tcp", "TCP", "cards", kNative),
                  Trust::kSystem,
                  "",
                  {Denied("ed_user", kTcpHost)}},
        LoginCase{"caching sha2 with the RSA key", Server::kMariaDb,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards", kNative)},
        LoginCase{"caching sha2 over TLS", Server::kMariaDb,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards", kNative + kTls), Trust::kTestCa},
        LoginCase{"caching sha2 over the socket", Server::kMariaDb,
                  Config("sha2_user", "sha2-secret", "unix", "SOCKET", "cards", kNative)},
        LoginCase{"caching sha2 wrong password",
                  Server::kMariaDb,
                  Config("sha2_user", "wrong", "tcp", "TCP", "cards", kNative),
                  Trust::kSystem,
                  "",
                  {Denied("sha2_user", kTcpHost)}},
        // The greeting names the native method, which a file without AllowNativePasswords refuses
        // before the server has named the account's own.
        LoginCase{
            "caching sha2 without AllowNativePasswords",
            Server::kMariaDb,
            Config("sha2_user", "sha2-secret", "tcp", "TCP"),
            Trust::kSystem,
            "",
            {"[mysql] could not use requested auth plugin 'mysql_native_password': this user requires mysql "
             "native password authentication",
             "this user requires mysql native password authentication"}},
        LoginCase{"parsec is refused",
                  Server::kMariaDb,
                  Config("parsec_user", "parsec-secret", "tcp", "TCP", "cards", kNative),
                  Trust::kSystem,
                  "",
                  {"[mysql] unknown auth plugin:parsec", "this authentication plugin is not supported"}},
        LoginCase{"long UTF-8 password", Server::kMariaDb,
                  Config("utf8_user", kUtf8Password, "tcp", "TCP", "cards", kNative)},
        LoginCase{"TLS verified by localhost", Server::kMariaDb,
                  Config("native_user", "native-secret", "tcp", "LOCALHOST", "cards", kNative + kTls),
                  Trust::kTestCa},
        LoginCase{"TLS with the wrong CA",
                  Server::kMariaDb,
                  Config("native_user", "native-secret", "tcp", "LOCALHOST", "cards", kNative + kTls),
                  Trust::kUntrustedCa,
                  "",
                  {"tls: certificate verify failed: self-signed certificate in certificate chain"}},
        LoginCase{"REQUIRE SSL account without TLS",
                  Server::kMariaDb,
                  Config("ssl_user", "ssl-secret", "tcp", "TCP", "cards", kNative),
                  Trust::kSystem,
                  "",
                  {Denied("ssl_user", kTcpHost)}},
        LoginCase{"REQUIRE SSL account over TLS", Server::kMariaDb,
                  Config("ssl_user", "ssl-secret", "tcp", "TCP", "cards", kNative + kTls), Trust::kTestCa},
        LoginCase{"unknown database",
                  Server::kMariaDb,
                  Config("narrow_user", "narrow-secret", "tcp", "TCP", "nosuch", kNative),
                  Trust::kSystem,
                  "",
                  {"Error 1044 (42000): Access denied for user 'narrow_user'@'%' to database 'nosuch'"}},
        LoginCase{
            "forbidden database",
            Server::kMariaDb,
            Config("narrow_user", "narrow-secret", "tcp", "TCP", "secret_cards", kNative),
            Trust::kSystem,
            "",
            {"Error 1044 (42000): Access denied for user 'narrow_user'@'%' to database 'secret_cards'"}},
        LoginCase{"missing table",
                  Server::kMariaDb,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards_tableless", kNative),
                  Trust::kSystem,
                  "",
                  {"Error 1146 (42S02): Table 'cards_tableless.CardPrinting' doesn't exist"}},
        LoginCase{
            "NULL name",
            Server::kMariaDb,
            Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards_null", kNative),
            Trust::kSystem,
            "",
            {"sql: Scan error on column index 0, name \"Name\": converting NULL to string is unsupported"}},
        // The release's default collation does not reach the client; naming it does, and the
        // client's table does not have it.
        LoginCase{"the default collation named",
                  Server::kMariaDb,
                  Config("sha2_user", "sha2-secret", "tcp", "TCP", "cards",
                         kNative + ", \"Collation\": \"utf8mb4_uca1400_ai_ci\""),
                  Trust::kSystem,
                  "",
                  {"unknown collation: \"utf8mb4_uca1400_ai_ci\""}}),
    NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
