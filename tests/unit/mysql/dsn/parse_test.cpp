/*
 * Feeds strings to ParseConnectionString() and checks either the settings it returns or the exact
 * text of its refusal. For an accepted string, the test takes testing::CompletedDefaults(), lets
 * the case's lambda apply the expected differences, and compares the DescribeSettings() text of
 * both sides, so an unexpected change in another described field fails as well. Refused strings
 * run through a second table that pairs each one with its whole error message. Two plain tests
 * cover a TLS word that matches only through case folding, and the on/off parameters crossed with
 * their accepted words. The cases share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>

#include "mysql/dsn/connection_string.h"
#include "settings_text.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using std::chrono::nanoseconds;
using namespace std::string_literals;
using testing::DatabaseZone;
using testing::DescribeSettings;

// A case lists only what differs from the completed defaults. An empty lambda therefore claims
// that the string reads exactly like "/".
struct ParseCase {
  const char* name;
  std::string dsn;
  std::function<void(ConnectionSettings&)> expect;  // applied to the client's defaults
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. A failure then shows the string instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.dsn; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheExpectedSettings) {
  const ParseCase& c = GetParam();
  auto settings = ParseConnectionString(c.dsn);
  // The text after << is built only when the assertion fails, so error() is read only from a
  // refusal. The ASSERT form also leaves the test here, before *settings is dereferenced below.
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  ConnectionSettings expected = testing::CompletedDefaults();
  c.expect(expected);
  // The attribute block and the diagnostic sink are not part of this text, so a change in them
  // goes unnoticed here.
  EXPECT_EQ(DescribeSettings(*settings), DescribeSettings(expected));
}

// The head cases together pin down how a string is split: the last "/" ends the network part, the
// last "@" before it ends the credentials, the first ":" in those ends the user, and the first "?"
// after the slash starts the parameters.
const ParseCase kParseCases[] = {
    // The head.
    {"SlashAlone", "/", [](ConnectionSettings&) {}},
    {"EmptyString", "", [](ConnectionSettings&) {}},
    {"HeadOfTheExample", "reader@tcp(127.0.0.1)/card%20data",
     [](ConnectionSettings& s) {
       s.user = "reader";
       s.dbName = "card data";
     }},
    {"UserAndPassword", "u:p@/db",
     [](ConnectionSettings& s) {
       // Nothing stands between "@" and "/", so network and address keep their defaults.
       s.user = "u";
       s.passwd = "p";
       s.dbName = "db";
     }},
    {"FirstColonEndsTheUser", "a:b:c@/",
     [](ConnectionSettings& s) {
       // Only the first colon separates, so "b:c" stays whole as the password.
       s.user = "a";
       s.passwd = "b:c";
     }},
    {"PasswordWithColonAtSlash", "u::@/@tcp(h:1)/",
     [](ConnectionSettings& s) {
       // The last "/" leaves "u::@/@tcp(h:1)". Its last "@" leaves "u::@/" as credentials, and the
       // first colon there leaves ":@/" as the password. Splitting at the first "/" or "@" would
       // break such passwords.
       s.user = "u";
       s.passwd = ":@/";
       s.addr = "h:1";
     }},
    {"EmptyUserBeforeAt", "@/", [](ConnectionSettings&) {}},
    {"DatabaseNameUnescaped", "/%2F%3F%25%20x%c3%A4",
     [](ConnectionSettings& s) { s.dbName = "/?% x\xC3\xA4"; }},
    {"PlusStaysInDatabaseName", "/a+b", [](ConnectionSettings& s) { s.dbName = "a+b"; }},
    {"AddressWithoutNetwork", "(db:1)/", [](ConnectionSettings& s) { s.addr = "db:1"; }},
    {"UnixDefaultSocket", "unix/",
     [](ConnectionSettings& s) {
       // Without parentheses the address is filled in by network: a socket path for unix, host and
       // port for tcp.
       s.net = "unix";
       s.addr = "/tmp/mysql.sock";
     }},
    {"SocketPathWithSlashesAndParentheses", "unix(/run/a(b)/s.sock)/db",
     [](ConnectionSettings& s) {
       // The first "(" opens the address and the ")" at the very end of the network part closes
       // it, so the inner pair and the slashes belong to the path.
       s.net = "unix";
       s.addr = "/run/a(b)/s.sock";
       s.dbName = "db";
     }},
    {"EmptyParenthesesGetTheDefault", "tcp()/", [](ConnectionSettings&) {}},
    {"HostGetsPort", "tcp(localhost)/", [](ConnectionSettings& s) { s.addr = "localhost:3306"; }},
    {"Ipv6GetsBracketsAndPort", "tcp(::1)/", [](ConnectionSettings& s) { s.addr = "[::1]:3306"; }},
    {"BracketedWithPortStays", "tcp([::1]:3307)/", [](ConnectionSettings& s) { s.addr = "[::1]:3307"; }},
    {"EmptyPortStays", "tcp(host:)/", [](ConnectionSettings& s) { s.addr = "host:"; }},
    {"Tcp4AddressStays", "tcp4(localhost)/",
     [](ConnectionSettings& s) {
       // Only the network spelled exactly "tcp" gets a port added; tcp4 keeps the address as
       // written.
       s.net = "tcp4";
       s.addr = "localhost";
     }},
    {"UpperCaseNetworkAddressStays", "TCP(localhost)/",
     [](ConnectionSettings& s) {
       // Network names are compared with their case, so "TCP" is not completed like "tcp" and is
       // kept as spelled.
       s.net = "TCP";
       s.addr = "localhost";
     }},
    {"AtInNetworkMovesTextIntoUser", "tc@p(h:1)/",
     [](ConnectionSettings& s) {
       // The "@" ends the credentials wherever it stands, which leaves "p" as the network. An
       // unfamiliar network name is accepted as long as it comes with an address.
       s.user = "tc";
       s.net = "p";
       s.addr = "h:1";
     }},

    // The parameter part.
    {"HeadOnlyConfigFile", "/?allowNativePasswords=false&checkConnLiveness=false&maxAllowedPacket=0",
     [](ConnectionSettings& s) {
       // All three differ from the defaults, which are on, on and a positive size. The zero has to
       // arrive as zero and not be taken for "not set".
       s.allowNativePasswords = false;
       s.checkConnLiveness = false;
       s.maxAllowedPacket = 0;
     }},
    {"LastPieceWins", "/?allowNativePasswords=false&allowNativePasswords=true", [](ConnectionSettings&) {}},
    {"PieceWithoutEqualsSkipped", "/?parseTime&&columnsWithAlias=1&",
     [](ConnectionSettings& s) { s.columnsWithAlias = true; }},
    {"ValueKeepsLaterEqualsAndQuestionMarks", "/db?x=a=b?c",
     [](ConnectionSettings& s) {
       // The first "=" ends the name and everything up to the next "&" is the value. As "x" is not
       // a known parameter, it lands in params.
       s.dbName = "db";
       s.params["x"] = "a=b?c";
     }},
    {"CollationTakenUnchanged", "/?collation=utf8mb4%5Fbin+x",
     [](ConnectionSettings& s) { s.collation = "utf8mb4%5Fbin+x"; }},
    {"LocEmptyIsUtc", "/?loc=", [](ConnectionSettings&) {}},
    {"LocUtc", "/?loc=UTC", [](ConnectionSettings&) {}},
    {"LocNamedZoneUnescaped", "/?loc=Europe%2FParis",
     [](ConnectionSettings& s) { s.loc = DatabaseZone("Europe/Paris"); }},
    {"MaxAllowedPacketSigns", "/?maxAllowedPacket=+5&maxAllowedPacket=-1",
     [](ConnectionSettings& s) { s.maxAllowedPacket = -1; }},
    {"MaxAllowedPacketHighest", "/?maxAllowedPacket=9223372036854775807",
     [](ConnectionSettings& s) { s.maxAllowedPacket = INT64_MAX; }},
    {"MaxAllowedPacketLowest", "/?maxAllowedPacket=-9223372036854775808",
     [](ConnectionSettings& s) { s.maxAllowedPacket = INT64_MIN; }},
    {"Durations", "/?timeout=5s&readTimeout=1.5ms&writeTimeout=-1h&timeTruncate=1m30s",
     [](ConnectionSettings& s) {
       // Fractions and joined units are summed: 1.5ms is 1,500,000 ns, and 1m30s is 60 + 30 = 90
       // seconds. A negative duration is kept by the reader and not clamped to zero.
       s.timeout = nanoseconds(5000000000);
       s.readTimeout = nanoseconds(1500000);
       s.writeTimeout = -std::chrono::hours(1);
       s.timeTruncate = std::chrono::seconds(90);
     }},
    {"DurationZeroAlone", "/?timeout=0", [](ConnectionSettings&) {}},
    {"ConnectionAttributesUnescaped", "/?connectionAttributes=app%3Acards%2Cv%3A1+2",
     [](ConnectionSettings& s) { s.connectionAttributes = "app:cards,v:1 2"; }},
    {"VariableEntriesUnescaped", "/?sql_mode=%27ANSI%27&time_zone=%27%2B00%3A00%27",
     [](ConnectionSettings& s) {
       // Unknown names become params entries with unescaped values. The plus sign of the time zone
       // has to be written as %2B, because a bare "+" would turn into a blank here.
       s.params["sql_mode"] = "'ANSI'";
       s.params["time_zone"] = "'+00:00'";
     }},
    {"NamesAreCaseSensitive", "/?ParseTime=true",
     [](ConnectionSettings& s) { s.params["ParseTime"] = "true"; }},
    {"VariableEntryPlusIsBlank", "/?charset=utf8mb4,latin1&x=a+b",
     [](ConnectionSettings& s) {
       // The same "+" that stays in a database name becomes a blank in a params value. The comma
       // needs no escape.
       s.params["charset"] = "utf8mb4,latin1";
       s.params["x"] = "a b";
     }},
    {"UnsafeCollationAlone", "/?collation=gbk_chinese_ci",
     [](ConnectionSettings& s) { s.collation = "gbk_chinese_ci"; }},
    {"InterpolateParamsAlone", "/?interpolateParams=1&collation=utf8mb4_bin",
     [](ConnectionSettings& s) {
       // Neither half is refused on its own: this collation is accepted with interpolation, and
       // gbk_chinese_ci is accepted without it. The refusal table holds the combination.
       s.interpolateParams = true;
       s.collation = "utf8mb4_bin";
     }},

    // TLS mode and the name to verify.
    {"TlsSkipVerifyAnyCase", "/?tls=Skip-Verify",
     [](ConnectionSettings& s) {
       // The words skip-verify and preferred match in any case and are stored in lower case. The
       // on/off words are stricter: "TRUE" is accepted but "tRUE" is refused as an unknown name.
       s.tls = "skip-verify";
       s.tlsMode = net::TlsMode::kSkipVerify;
     }},
    {"TlsUpperTrueVerifiesHost", "/?tls=TRUE",
     [](ConnectionSettings& s) {
       // The name to verify comes from the completed address, so even a string without an address
       // verifies against the default host.
       s.tls = "true";
       s.tlsMode = net::TlsMode::kVerify;
       s.tlsServerName = "127.0.0.1";
     }},
    {"TlsOneVerifiesNamedHost", "tcp(db.example:3306)/?tls=1",
     [](ConnectionSettings& s) {
       // Every spelling of "on" is stored as "true", and the name to verify is the host without
       // its port.
       s.addr = "db.example:3306";
       s.tls = "true";
       s.tlsMode = net::TlsMode::kVerify;
       s.tlsServerName = "db.example";
     }},
    {"TlsVerifyIpv6Host", "tcp(::1)/?tls=true",
     [](ConnectionSettings& s) {
       // The address gains brackets and a port, while the name to verify is the bare "::1", since
       // brackets belong to the address syntax only.
       s.addr = "[::1]:3306";
       s.tls = "true";
       s.tlsMode = net::TlsMode::kVerify;
       s.tlsServerName = "::1";
     }},
    {"TlsVerifyOnUnixHasNoName", "unix/?tls=true",
     [](ConnectionSettings& s) {
       // A socket path has no host, so tlsServerName stays unset and is described as none.
       s.net = "unix";
       s.addr = "/tmp/mysql.sock";
       s.tls = "true";
       s.tlsMode = net::TlsMode::kVerify;
     }},
    {"TlsVerifyEmptyHostIsTheEmptyName", "tcp(:3306)/?tls=true",
     [](ConnectionSettings& s) {
       // An empty host still counts as a host, so the name is set to an empty string.
       // DescribeSettings() prints that as a pair of quotes, which keeps it apart from an unset
       // name.
       s.addr = ":3306";
       s.tls = "true";
       s.tlsMode = net::TlsMode::kVerify;
       s.tlsServerName = "";
     }},
    {"PortIsNotExaminedForBrackets", "tcp(x[y]:1)/", [](ConnectionSettings& s) { s.addr = "x[y]:1"; }},
    {"TlsPreferredFallsBack", "/?tls=PREFERRED",
     [](ConnectionSettings& s) {
       // This word sets two things: a mode that skips verification and permission to fall back to
       // plaintext. The second is the same field that the allowFallbackToPlaintext parameter sets.
       s.tls = "preferred";
       s.tlsMode = net::TlsMode::kSkipVerify;
       s.allowFallbackToPlaintext = true;
     }},
    {"TlsOffWords", "/?tls=true&tls=0", [](ConnectionSettings& s) { s.tls = "false"; }},
};

INSTANTIATE_TEST_SUITE_P(Strings, ParseTest, ::testing::ValuesIn(kParseCases),
                         cardroll::testing::NameAfterCase());

// The Kelvin sign lowers to "k", so the case-folded word is recognised before any unescaping.
TEST(ParseTlsTest, KelvinSignSpellsSkipVerify) {
  // The three bytes are the UTF-8 form of U+212A. A hex escape in C++ runs on through every hex
  // digit that follows, and it ends correctly here only because "i" is not one.
  auto settings = ParseConnectionString("/?tls=s\xE2\x84\xAAip-verify");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(settings->tls, "skip-verify");
  // Written with percent escapes, the same sign is refused as an unknown config name; the refusal
  // table has that case.
  EXPECT_EQ(settings->tlsMode, net::TlsMode::kSkipVerify);
}

struct RefusalCase {
  const char* name;
  // This has to be a std::string built from an "s" literal where the case holds a NUL byte, as a
  // plain literal would be cut at the first one. A digit from 0 to 7 right after \0 would be read
  // as part of the escape.
  std::string dsn;
  // The whole message is compared, so rewording one in the parser means changing it here too.
  std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.dsn; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesWithTheExpectedText) {
  const RefusalCase& c = GetParam();
  auto settings = ParseConnectionString(c.dsn);
  // *settings is evaluated only when the assertion fails, which is exactly when a value is
  // present.
  ASSERT_FALSE(settings.ok()) << DescribeSettings(*settings);
  EXPECT_EQ(settings.error().text(), c.error);
}

// Expected when an address was opened and a ")" exists but is not the last character of the
// network part. In "tcp(h)/db?collation=a/b" the last "/" is the one in the collation, so the text
// before it is "tcp(h)/db?collation=a", which ends in "a".
constexpr const char* kUnescaped = "invalid DSN: did you forget to escape a param value?";
// Expected when "(" has no ")" after it before the last "/", as in "tcp(a/db", where "tcp(a" is
// left.
constexpr const char* kUnterminated = "invalid DSN: network address not terminated (missing closing brace)";

// The messages also fix which form of a value is reported: bool and integer values are quoted as
// written ("%31"), while TLS and server key names are quoted after unescaping ("my tls/1"). A NUL
// in the database name is refused both raw and as %00, so that check has to see the unescaped
// name.
const RefusalCase kRefusalCases[] = {
    {"AddressNotTerminated", "tcp(a/db", kUnterminated},
    {"OpenParenthesisLast", "tc(/", kUnterminated},
    {"TextAfterClosingParenthesis", "tcp(a)b/", kUnescaped},
    {"SlashInCollation", "tcp(h)/db?collation=a/b", kUnescaped},
    {"SlashInParamsKey", "tcp(h)/db?allowNativePasswords=false&a/b=1", kUnescaped},
    {"NoSlash", "db", "invalid DSN: missing the slash before the database name"},
    {"BadDatabaseEscape", "/a%zz", "invalid database name \"a%zz\": invalid URL escape \"%zz\""},
    {"Tcp4WithoutAddress", "tcp4/", "default addr for network 'tcp4' unknown"},
    {"UpperTcpWithoutAddress", "TCP/", "default addr for network 'TCP' unknown"},
    {"BoolWordOutsideTheList", "/?parseTime=yes", "invalid bool value: yes"},
    {"BoolMixedCase", "/?allowAllFiles=tRUE", "invalid bool value: tRUE"},
    {"BoolNotUnescaped", "/?rejectReadOnly=%31", "invalid bool value: %31"},
    {"BoolEmpty", "/?multiStatements=", "invalid bool value: "},
    {"Compress", "/?compress=", "compression not implemented yet"},
    {"Strict", "/?strict=false", "strict mode has been removed. See README.md#strict-mode"},
    {"UnsafeCollationWithInterpolation", "/?interpolateParams=true&collation=gbk_chinese_ci",
     "invalid DSN: interpolateParams can not be used with unsafe collations"},
    {"TlsMixedCaseTrue", "/?tls=tRUE", "invalid value / unknown config name: tRUE"},
    {"TlsCustomName", "/?tls=custom", "invalid value / unknown config name: custom"},
    {"TlsNameUnescaped", "/?tls=my+tls%2F1", "invalid value / unknown config name: my tls/1"},
    {"TlsEscapedKelvinSignIsAName", "/?tls=s%E2%84%AAip-verify",
     "invalid value / unknown config name: s\xE2\x84\xAAip-verify"},
    {"TlsBadEscape", "/?tls=a%zz", "invalid value for TLS config name: invalid URL escape \"%zz\""},
    {"ServerPubKeyUnknown", "/?serverPubKey=key+1", "invalid value / unknown server pub key name: key 1"},
    {"ServerPubKeyBadEscape", "/?serverPubKey=%",
     "invalid value for server pub key name: invalid URL escape \"%\""},
    {"ConnectionAttributesBadEscape", "/?connectionAttributes=a%4",
     "invalid connectionAttributes value: invalid URL escape \"%4\""},
    {"LocUnknownZone", "/?loc=Foo%2FBar", "unknown time zone Foo/Bar"},
    {"LocBadEscape", "/?loc=%zz", "invalid URL escape \"%zz\""},
    {"VariableEntryBadEscape", "/?sql_mode=%g0", "invalid URL escape \"%g0\""},
    {"MaxAllowedPacketText", "/?maxAllowedPacket=x",
     "invalid maxAllowedPacket value \"x\": not a signed 64-bit integer"},
    {"MaxAllowedPacketEmpty",
     "/?maxAllowedPacket=", "invalid maxAllowedPacket value \"\": not a signed 64-bit integer"},
    {"MaxAllowedPacketTwoSigns", "/?maxAllowedPacket=+-1",
     "invalid maxAllowedPacket value \"+-1\": not a signed 64-bit integer"},
    {"MaxAllowedPacketTooLarge", "/?maxAllowedPacket=9223372036854775808",
     "invalid maxAllowedPacket value \"9223372036854775808\": not a signed 64-bit integer"},
    {"MaxAllowedPacketTooSmall", "/?maxAllowedPacket=-9223372036854775809",
     "invalid maxAllowedPacket value \"-9223372036854775809\": not a signed 64-bit integer"},
    {"MaxAllowedPacketEscapedDigits", "/?maxAllowedPacket=%31",
     "invalid maxAllowedPacket value \"%31\": not a signed 64-bit integer"},
    {"TimeoutWithoutUnit", "/?timeout=5", "invalid duration \"5\": missing unit"},
    {"ReadTimeoutUnknownUnit", "/?readTimeout=5x", "invalid duration \"5x\": unknown unit \"x\""},
    {"WriteTimeoutEmpty", "/?writeTimeout=", "invalid duration \"\""},
    {"TimeTruncateWrapsTheReason", "/?timeTruncate=x",
     "invalid timeTruncate value: x, error: invalid duration \"x\""},

    // A NUL byte where the setting travels zero-terminated, or names a host or a socket path.
    {"NulInUser", "reader\0admin:pw@tcp(h:1)/db"s, "invalid DSN: user contains a NUL byte"},
    {"NulInPassword", "reader:pw\0rest@tcp(h:1)/db"s, "invalid DSN: passwd contains a NUL byte"},
    {"NulInPasswordOnly", "u:\0@/"s, "invalid DSN: passwd contains a NUL byte"},
    {"NulInHost", "tcp(127.0.0.1\0.elsewhere.example:1)/db"s, "invalid DSN: addr contains a NUL byte"},
    {"NulInHostWithoutPort", "tcp(localhost\0)/"s, "invalid DSN: addr contains a NUL byte"},
    {"NulInSocketPath", "unix(/run/mysqld/mysqld.sock\0x)/db"s, "invalid DSN: addr contains a NUL byte"},
    {"NulInDatabaseName", "/cards%00mysql_clear_password", "invalid DSN: dbname contains a NUL byte"},
    {"RawNulInDatabaseName", "/cards\0x"s, "invalid DSN: dbname contains a NUL byte"},
    {"NulRefusedBeforeTheNetwork", "tcp4/db\0"s, "invalid DSN: dbname contains a NUL byte"},

    // Order: the first refusal among the pieces, then completion's steps in turn.
    {"FirstPieceRefusalWins", "/?parseTime=yes&compress=1", "invalid bool value: yes"},
    {"LaterPiecesNotRead", "/?compress=1&parseTime=yes", "compression not implemented yet"},
    {"ReadingBeforeCompletion", "/?tls=custom&strict=1",
     "strict mode has been removed. See README.md#strict-mode"},
    {"UnsafeCollationBeforeNetwork", "tcp4/?interpolateParams=1&collation=big5_bin",
     "invalid DSN: interpolateParams can not be used with unsafe collations"},
    {"NetworkBeforeTls", "tcp4/?tls=custom", "default addr for network 'tcp4' unknown"},
    {"TlsBeforeServerPubKey", "/?serverPubKey=k&tls=custom", "invalid value / unknown config name: custom"},
    {"HeadBeforeParameters", "tcp(a/?compress=1", kUnterminated},
};

INSTANTIATE_TEST_SUITE_P(Strings, RefusalTest, ::testing::ValuesIn(kRefusalCases),
                         cardroll::testing::NameAfterCase());

// Every on/off name takes exactly the eight words, and each sets its own setting only.
TEST(ParseBoolTest, EveryOnOffNameTakesTheEightWords) {
  struct Name {
    const char* parameter;
    // A pointer to member lets a single loop set the matching field for each parameter name.
    bool ConnectionSettings::*member;
  };
  // Written out by hand, so a new on/off parameter is covered here only once it is added to this
  // list.
  const Name names[] = {
      {"allowAllFiles", &ConnectionSettings::allowAllFiles},
      {"allowCleartextPasswords", &ConnectionSettings::allowCleartextPasswords},
      {"allowFallbackToPlaintext", &ConnectionSettings::allowFallbackToPlaintext},
      {"allowNativePasswords", &ConnectionSettings::allowNativePasswords},
      {"allowOldPasswords", &ConnectionSettings::allowOldPasswords},
      {"checkConnLiveness", &ConnectionSettings::checkConnLiveness},
      {"clientFoundRows", &ConnectionSettings::clientFoundRows},
      {"columnsWithAlias", &ConnectionSettings::columnsWithAlias},
      {"interpolateParams", &ConnectionSettings::interpolateParams},
      {"multiStatements", &ConnectionSettings::multiStatements},
      {"parseTime", &ConnectionSettings::parseTime},
      {"rejectReadOnly", &ConnectionSettings::rejectReadOnly},
  };
  // Other spellings such as "yes", "tRUE" or an empty value are in the refusal table.
  const std::pair<const char*, bool> words[] = {
      {"1", true},  {"true", true},   {"TRUE", true},   {"True", true},
      {"0", false}, {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const Name& name : names) {
    for (const auto& [word, on] : words) {
      std::string dsn = std::string("/?") + name.parameter + "=" + word;
      auto settings = ParseConnectionString(dsn);
      ASSERT_TRUE(settings.ok()) << dsn << ": " << settings.error().text();
      // Built anew for each word, so a field switched by one round can't leak into the next.
      ConnectionSettings expected = testing::CompletedDefaults();
      // The "." binds tighter than ".*", so this reads as expected.*(name.member). For each name,
      // one of the two values equals the default; the other shows that the parameter really
      // reaches its field.
      expected.*name.member = on;
      EXPECT_EQ(DescribeSettings(*settings), DescribeSettings(expected)) << dsn;
    }
  }
}

}  // namespace
}  // namespace mysql
