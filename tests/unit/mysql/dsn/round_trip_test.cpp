// Writing a record and reading the string back gives the settings that the record stands for.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <random>

#include "mysql/dsn/connection_string.h"
#include "mysql/protocol/collations.h"
#include "settings_text.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using testing::DatabaseZone;
using testing::DescribeSettings;

// The settings a record stands for, stated field by field (not derived through the writer).
ConnectionSettings expectedSettings(const Config& c) {
  // Kept separate from the writer on purpose of the comparison: a mistake shared by writer and
  // reader would otherwise cancel out. Fields that the trip loses or completes are given here in
  // the form in which they come back.
  ConnectionSettings s;
  s.user = c.User;
  // A password travels only behind a user, so without one it is lost.
  s.passwd = c.User.empty() ? "" : c.Passwd;
  // Has to be set before the address, whose default depends on the network.
  s.net = c.Net.empty() ? "tcp" : c.Net;
  // The address stands in parentheses after the network name, so it is lost when Net is empty. The
  // tcp default is also what tcp4 or tcp6 would get here, but make() gives those an address each
  // time.
  s.addr =
      c.Net.empty() || c.Addr.empty() ? (s.net == "unix" ? "/tmp/mysql.sock" : "127.0.0.1:3306") : c.Addr;
  s.dbName = c.DBName;
  s.allowAllFiles = c.AllowAllFiles;
  s.allowCleartextPasswords = c.AllowCleartextPasswords;
  // The TLS word "preferred" switches the fallback on even if the record's own flag is off.
  s.allowFallbackToPlaintext = c.AllowFallbackToPlaintext || c.TLSConfig == "preferred";
  s.allowNativePasswords = c.AllowNativePasswords;
  s.allowOldPasswords = c.AllowOldPasswords;
  s.checkConnLiveness = c.CheckConnLiveness;
  s.clientFoundRows = c.ClientFoundRows;
  s.collation = c.Collation;
  s.columnsWithAlias = c.ColumnsWithAlias;
  s.connectionAttributes = c.ConnectionAttributes;
  s.interpolateParams = c.InterpolateParams;
  // A missing location, an empty name and "UTC" all read back as UTC.
  s.loc =
      c.Loc && !c.Loc->name.empty() && c.Loc->name != "UTC" ? DatabaseZone(c.Loc->name) : absl::UTCTimeZone();
  s.maxAllowedPacket = c.MaxAllowedPacket;
  s.multiStatements = c.MultiStatements;
  s.parseTime = c.ParseTime;
  // A negative duration comes back as zero. The reader itself accepts one such as -1h, so it is
  // the writer that doesn't pass it on.
  s.readTimeout = std::max(c.ReadTimeout, std::chrono::nanoseconds(0));
  s.rejectReadOnly = c.RejectReadOnly;
  s.timeTruncate = std::max(c.timeTruncate, std::chrono::nanoseconds(0));
  s.timeout = std::max(c.Timeout, std::chrono::nanoseconds(0));
  s.tls = c.TLSConfig;
  s.writeTimeout = std::max(c.WriteTimeout, std::chrono::nanoseconds(0));
  s.params = c.Params;
  // Works on s.addr and not c.Addr, because the completed address supplies the name. It is not
  // empty at this point, which front() requires.
  if (c.TLSConfig == "true") {
    s.tlsMode = net::TlsMode::kVerify;
    if (s.addr.front() == '[') {
      // For "[fe80::7]:3306" the "]" is at index 8, so 7 characters from index 1 give "fe80::7".
      s.tlsServerName = s.addr.substr(1, s.addr.find(']') - 1);
    } else if (s.addr.find(':') != std::string::npos) {
      // "db.example:3306" gives "db.example". Socket paths skip this branch only because they hold
      // no ":", so the path alphabet in make() must not gain one.
      s.tlsServerName = s.addr.substr(0, s.addr.find(':'));
    }
  } else if (c.TLSConfig == "skip-verify" || c.TLSConfig == "preferred") {
    s.tlsMode = net::TlsMode::kSkipVerify;
  }
  return s;
}

// Records made only of what survives the trip: no ":" in User, no "(" or "@" in Net, no "@" in
// Addr, a port already on tcp addresses, no "&", "=", "/" in Collation or Params keys.
class RecordMaker {
 public:
  // The standard fixes the output of mt19937_64 for a given seed, and pick() uses a plain
  // remainder instead of a library distribution, so the same seed gives the same records on every
  // platform.
  explicit RecordMaker(uint32_t seed) : random_(seed) {}

  Config make() {
    Config c;
    // About half of the records have no user, which exercises the loss of the password set next.
    c.User = pick(2) ? "" : text("abcXYZ09_-.!#$%^*()[]{}<> /?&=+", 8);
    c.Passwd = text(kAnyText, 12);
    static const char* const kNets[] = {"", "tcp", "unix", "tcp6", "tcp4"};
    c.Net = kNets[pick(5)];
    if (c.Net == "tcp" || c.Net == "tcp4" || c.Net == "tcp6") {
      // The port is required for tcp, as the reader would otherwise add one and the address would
      // not come back as it stands.
      c.Addr = pick(2) ? "db.example:" + std::to_string(pick(65536))
                       : "[fe80::" + std::to_string(pick(99)) + "]:3306";
    } else if (c.Net == "unix") {
      // The fixed part already holds slashes and a pair of parentheses, and the random part may
      // add unbalanced ones. The ".sock" ending changes nothing about how the closing parenthesis
      // is found.
      c.Addr = pick(2) ? "" : "/run/my(sql)/" + text("abc/()", 6) + ".sock";
    } else {
      c.Addr = text("a:/()", 5);  // lost: no network to carry it
    }
    // May hold any byte, NUL included; the test expects a refusal for that one.
    c.DBName = bytes(10);
    c.AllowAllFiles = pick(2);
    c.AllowCleartextPasswords = pick(2);
    c.AllowFallbackToPlaintext = pick(2);
    c.AllowNativePasswords = pick(2);
    c.AllowOldPasswords = pick(2);
    c.CheckConnLiveness = pick(2);
    c.ClientFoundRows = pick(2);
    c.ColumnsWithAlias = pick(2);
    c.InterpolateParams = pick(2);
    c.MultiStatements = pick(2);
    c.ParseTime = pick(2);
    c.RejectReadOnly = pick(2);
    // Limited to characters that need no escape, because the reader takes a collation without
    // unescaping it.
    c.Collation = pick(2) ? "" : text("abcdefghijklmnopqrstuvwxyz0123456789_", 20);
    static const char* const kZones[] = {"", "UTC", "Europe/Paris", "America/Argentina/Buenos_Aires"};
    if (pick(2)) {
      c.Loc = Location{kZones[pick(4)]};
    }
    // Shifting by 0 to 63 bits spreads the values over all magnitudes, from the full 64-bit range
    // down to 0 or -1. A shift by 64 would be undefined, which pick(64) can't produce.
    c.MaxAllowedPacket = static_cast<int64_t>(random_()) >> pick(64);
    c.Timeout = duration();
    c.ReadTimeout = duration();
    c.WriteTimeout = duration();
    c.timeTruncate = duration();
    static const char* const kTls[] = {"", "true", "false", "skip-verify", "preferred"};
    c.TLSConfig = kTls[pick(5)];
    c.ConnectionAttributes = text(kAnyText, 16);
    for (int i = static_cast<int>(pick(4)); i > 0; --i) {
      // The "v_" prefix keeps a random key from matching a real parameter name, which would change
      // a setting instead of adding an entry. Equal keys overwrite each other, so there may be
      // fewer entries than rounds.
      c.Params["v_" + text("abcXYZ_09", 6)] = bytes(8);
    }
    return c;
  }

 private:
  // The last two bytes form one UTF-8 character, but text() picks single bytes, so either may
  // appear alone and the trip must also keep invalid UTF-8. There is no NUL, which would be
  // refused in a password.
  static constexpr std::string_view kAnyText = "aZ9 -_.~:@/()?&=%+#;,'\"\\\xC2\xB5";

  // Gives 0 to count - 1; count must not be zero.
  uint64_t pick(uint64_t count) { return random_() % count; }

  // The length is 0 to longest, both included, so empty strings come up too.
  std::string text(std::string_view alphabet, size_t longest) {
    std::string out;
    for (size_t n = pick(longest + 1); n > 0; --n) {
      out += alphabet[pick(alphabet.size())];
    }
    return out;
  }

  std::string bytes(size_t longest) {
    std::string out;
    for (size_t n = pick(longest + 1); n > 0; --n) {
      out += static_cast<char>(pick(256));
    }
    return out;
  }

  // One draw in three is zero. The others spread like MaxAllowedPacket, and about half of them are
  // negative.
  std::chrono::nanoseconds duration() {
    if (pick(3) == 0) {
      return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(random_()) >> pick(64));
  }

  std::mt19937_64 random_;
};

TEST(RoundTripTest, RecordsOfSafeCharactersReadBackAsTheyStand) {
  RecordMaker maker(20240601);
  for (int i = 0; i < 3000; ++i) {
    Config config = maker.make();
    if (config.InterpolateParams && protocol::IsUnsafeCollation(config.Collation)) {
      continue;  // refused, as it should be
    }
    std::string dsn = FormatConnectionString(config);
    auto settings = ParseConnectionString(dsn);
    // Only the database name is checked: a NUL may also turn up in a Params value, and such a
    // record must still be accepted.
    if (config.DBName.find('\0') != std::string::npos) {
      ASSERT_FALSE(settings.ok()) << dsn;  // a zero byte would cut the name short on the wire
      continue;
    }
    ASSERT_TRUE(settings.ok()) << dsn << "\n" << settings.error().text();
    ASSERT_EQ(DescribeSettings(*settings), DescribeSettings(expectedSettings(config))) << dsn;
  }
}

// The head settings that do not come back unchanged, and how they come back.
struct HeadCase {
  const char* name;
  std::function<void(Config&)> fill;
  std::function<void(ConnectionSettings&)> expect;  // applied to the client's defaults
};

// Prints the name, since the string does not exist until the test has run the writer.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadRoundTripTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadRoundTripTest, ReadsBackAsExpected) {
  Config config;
  // These three values are the client's defaults, so an untouched record reads back as
  // CompletedDefaults(). They are set before fill so that a case can override them.
  config.AllowNativePasswords = true;
  config.CheckConnLiveness = true;
  config.MaxAllowedPacket = 67108864;
  GetParam().fill(config);
  std::string dsn = FormatConnectionString(config);
  auto settings = ParseConnectionString(dsn);
  ASSERT_TRUE(settings.ok()) << dsn << "\n" << settings.error().text();
  ConnectionSettings expected = testing::CompletedDefaults();
  GetParam().expect(expected);
  EXPECT_EQ(DescribeSettings(*settings), DescribeSettings(expected)) << dsn;
}

const HeadCase kHeadCases[] = {
    {"UserWithColonSplits",
     [](Config& c) {
       // The user is written as it stands, giving "a:b:p". The reader splits at the first colon,
       // so the rest moves into the password.
       c.User = "a:b";
       c.Passwd = "p";
     },
     [](ConnectionSettings& s) {
       s.user = "a";
       s.passwd = "b:p";
     }},
    {"UserWithColonNoPassword", [](Config& c) { c.User = "a:b"; },
     [](ConnectionSettings& s) {
       s.user = "a";
       s.passwd = "b";
     }},
    {"PasswordWithSeparators",
     [](Config& c) {
       // Every separator in this password survives because the reader looks for the first ":" and
       // the last "@".
       c.User = "u";
       c.Passwd = ":@/(x)?a=b&c";
       c.Net = "tcp";
       c.Addr = "h:1";
     },
     [](ConnectionSettings& s) {
       s.user = "u";
       s.passwd = ":@/(x)?a=b&c";
       s.addr = "h:1";
     }},
    {"PasswordWithoutUserLost", [](Config& c) { c.Passwd = "secret"; }, [](ConnectionSettings&) {}},
    {"AddressWithoutNetworkLost", [](Config& c) { c.Addr = "db.example:3307"; }, [](ConnectionSettings&) {}},
    {"DatabaseNameWithSeparators", [](Config& c) { c.DBName = "a/b?c%d e+f"; },
     [](ConnectionSettings& s) { s.dbName = "a/b?c%d e+f"; }},
    {"AtInAddressMovesTextIntoUser",
     [](Config& c) {
       // The record becomes "tcp(u@tcp(h:1)/". The last "@" makes "tcp(u" the user, and what
       // follows is a complete network and address.
       c.Net = "tcp";
       c.Addr = "u@tcp(h:1";
     },
     [](ConnectionSettings& s) {
       s.user = "tcp(u";
       s.addr = "h:1";
     }},
    {"LocalhostGetsPort",
     [](Config& c) {
       c.Net = "tcp";
       c.Addr = "localhost";
     },
     [](ConnectionSettings& s) { s.addr = "localhost:3306"; }},
    {"Ipv6LoopbackGetsPort",
     [](Config& c) {
       c.Net = "tcp";
       c.Addr = "::1";
     },
     [](ConnectionSettings& s) { s.addr = "[::1]:3306"; }},
    {"ParamsEntryOverridesRecordRow",
     [](Config& c) {
       // The record's own "false" and the Params entry both reach the string. The entry comes
       // later and the last piece wins, so the default "true" is back.
       c.AllowNativePasswords = false;
       c.Params = {{"allowNativePasswords", "true"}};
     },
     [](ConnectionSettings&) {}},
    {"ParamsCollationValueArrivesEscaped",
     [](Config& c) {
       // Params values are escaped on writing, which turns the blank into "+", but the reader
       // doesn't unescape a collation, so the "+" stays.
       c.Params = {{"collation", "utf8mb4 bin"}};
     },
     [](ConnectionSettings& s) { s.collation = "utf8mb4+bin"; }},
    {"ParamsEntryLocNamesZone",
     [](Config& c) {
       // A zone name is unescaped on reading, so its escaped slash returns, unlike in the
       // collation case above.
       c.Params = {{"loc", "Asia/Tokyo"}};
     },
     [](ConnectionSettings& s) { s.loc = DatabaseZone("Asia/Tokyo"); }},
    {"ConnectionAttributesReachSettings", [](Config& c) { c.ConnectionAttributes = "app:cards, x : y ,z"; },
     [](ConnectionSettings& s) { s.connectionAttributes = "app:cards, x : y ,z"; }},
};

INSTANTIATE_TEST_SUITE_P(Records, HeadRoundTripTest, ::testing::ValuesIn(kHeadCases),
                         cardroll::testing::NameAfterCase());

// Records that the writer accepts but whose string cannot be read back.
struct RefusedRecordCase {
  const char* name;
  std::function<void(Config&)> fill;
  const char* error;
};

void PrintTo(const RefusedRecordCase& c, std::ostream* os) { *os << c.name; }

class RefusedRecordTest : public ::testing::TestWithParam<RefusedRecordCase> {};

TEST_P(RefusedRecordTest, OpeningRefuses) {
  // Left without the client's defaults, since only the error text is compared.
  Config config;
  GetParam().fill(config);
  std::string dsn = FormatConnectionString(config);
  auto settings = ParseConnectionString(dsn);
  ASSERT_FALSE(settings.ok()) << dsn;
  EXPECT_EQ(settings.error().text(), GetParam().error) << dsn;
}

// The network name is written unescaped as well: "tc(p" opens an address that has no end, while
// "t(c)p" has a ")" that is not at the end, hence the two different messages.
const RefusedRecordCase kRefusedRecordCases[] = {
    {"SlashInCollation",
     [](Config& c) {
       // Network and address are needed for this message: the slash in the collation becomes the
       // last one, and the ")" of "tcp(h)" is then no longer at the end of the text before it.
       c.Net = "tcp";
       c.Addr = "h";
       c.Collation = "a/b";
     },
     "invalid DSN: did you forget to escape a param value?"},
    {"SlashInParamsKey",
     [](Config& c) {
       // Keys in Params are written without escapes, unlike their values, so a slash in a key
       // moves the split in the same way.
       c.Net = "tcp";
       c.Addr = "h";
       c.Params = {{"a/b", "1"}};
     },
     "invalid DSN: did you forget to escape a param value?"},
    {"OpenParenthesisInNetwork", [](Config& c) { c.Net = "tc(p"; },
     "invalid DSN: network address not terminated (missing closing brace)"},
    {"BothParenthesesInNetwork", [](Config& c) { c.Net = "t(c)p"; },
     "invalid DSN: did you forget to escape a param value?"},
    {"Tcp4WithoutAddress", [](Config& c) { c.Net = "tcp4"; }, "default addr for network 'tcp4' unknown"},
    {"UpperTcpWithoutAddress", [](Config& c) { c.Net = "TCP"; }, "default addr for network 'TCP' unknown"},
    {"ServerPubKey", [](Config& c) { c.ServerPubKey = "my key/1"; },
     "invalid value / unknown server pub key name: my key/1"},
    {"TlsMixedCaseTrue", [](Config& c) { c.TLSConfig = "tRUE"; },
     "invalid value / unknown config name: tRUE"},
    {"TlsCustom", [](Config& c) { c.TLSConfig = "custom"; }, "invalid value / unknown config name: custom"},
    {"UnsafeCollationWithInterpolation",
     [](Config& c) {
       c.Collation = "gbk_chinese_ci";
       c.InterpolateParams = true;
     },
     "invalid DSN: interpolateParams can not be used with unsafe collations"},
    {"ParamsParseTimeYes",
     [](Config& c) {
       // A Params entry with the name of a parameter is read as that parameter, so its value has
       // to be one of the on/off words.
       c.Params = {{"parseTime", "yes"}};
     },
     "invalid bool value: yes"},
    {"ParamsStrict",
     [](Config& c) {
       // The name alone is refused, even with an empty value.
       c.Params = {{"strict", ""}};
     },
     "strict mode has been removed. See README.md#strict-mode"},
    {"ParamsCompress",
     [](Config& c) {
       // Asking for compression to be off is refused as well, because the value is not looked at.
       c.Params = {{"compress", "false"}};
     },
     "compression not implemented yet"},
};

INSTANTIATE_TEST_SUITE_P(Records, RefusedRecordTest, ::testing::ValuesIn(kRefusedRecordCases),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
