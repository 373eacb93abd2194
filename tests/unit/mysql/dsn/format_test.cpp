/*
 * Pins the exact connection string written for a given Config record. Each case starts from an
 * empty or a quiet record, lets its fill function change some members, and compares the whole
 * output, so order, separators, escaping and omitted parameters are checked together. The head is
 * written raw except for the database name, which is escaped as a path segment. Parameters follow
 * in a fixed row order, and the entries of Params come last, sorted by key.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "mysql/dsn/config.h"
#include "mysql/dsn/connection_string.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using std::chrono::nanoseconds;

// What a config file with only head keys always adds.
constexpr std::string_view kAlways = "allowNativePasswords=false&checkConnLiveness=false&maxAllowedPacket=0";

// A record whose parameters all sit at the client's defaults, so only the head is written.
Config quietConfig() {
  // A plain Config{} has false, false and 0 in these three members, which differ from the client's
  // defaults, so an empty record writes all three. Setting them to the defaults silences them and
  // lets a case show one parameter alone.
  Config config;
  config.AllowNativePasswords = true;
  config.CheckConnLiveness = true;
  config.MaxAllowedPacket = 67108864;
  return config;
}

struct FormatCase {
  const char* name;
  // Runs on top of the starting record, so it can also undo what quietConfig() set, as the
  // maxAllowedPacket cases do.
  std::function<void(Config&)> fill;
  bool quiet;  // start from quietConfig() instead of an empty record
  // An owning string, since some rows build it at start-up by joining kAlways with other text.
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesTheExpectedString) {
  const FormatCase& c = GetParam();
  // With quiet false the expected text has to contain the three parameters of kAlways; with quiet
  // true a record that fill leaves alone gives just "/".
  Config config = c.quiet ? quietConfig() : Config{};
  c.fill(config);
  EXPECT_EQ(FormatConnectionString(config), c.expected);
}

// Expected texts are literals and are not computed with the escaping functions, so a change in
// those functions shows up here too.
const FormatCase kFormatCases[] = {
    {"EmptyRecord", [](Config&) {}, false, "/?" + std::string(kAlways)},
    {"HeadKeysOnly",
     [](Config& c) {
       // Net and Addr are joined as net(addr). An address without a network is dropped, and so is
       // a password without a user, as the rows further down show.
       c.User = "reader";
       c.Net = "tcp";
       c.Addr = "127.0.0.1";
       c.DBName = "card data";
     },
     false, "reader@tcp(127.0.0.1)/card%20data?" + std::string(kAlways)},
    {"DefaultsWriteNoParameterPart", [](Config& c) { c.DBName = "cards"; }, true, "/cards"},
    {"UserAndPassword",
     [](Config& c) {
       c.User = "u";
       c.Passwd = "p";
     },
     true, "u:p@/"},
    {"PasswordWithoutUserIsDropped", [](Config& c) { c.Passwd = "secret"; }, true, "/"},
    {"AddressWithoutNetworkIsDropped", [](Config& c) { c.Addr = "db:3306"; }, true, "/"},
    {"NetworkWithoutAddress", [](Config& c) { c.Net = "unix"; }, true, "unix/"},
    {"HeadIsNotEscaped",
     [](Config& c) {
       // The user "a:b c", a colon and the password ":@/%?" join to "a:b c::@/%?" with nothing
       // escaped. Such a user does not survive reading back, because the parser ends the user at
       // the first colon.
       c.User = "a:b c";
       c.Passwd = ":@/%?";
       c.Net = "tcp";
       c.Addr = "/run/my sql.sock";
     },
     true, "a:b c::@/%?@tcp(/run/my sql.sock)/"},
    {"DatabaseNameAsPathSegment", [](Config& c) { c.DBName = "a/b?c%d e;f,g#h"; }, true,
     "/a%2Fb%3Fc%25d%20e%3Bf%2Cg%23h"},
    {"DatabaseNameKeepsPathCharacters", [](Config& c) { c.DBName = "Az09-._~$&+:=@"; }, true,
     "/Az09-._~$&+:=@"},
    {"DatabaseNameEscapesEveryHighByte", [](Config& c) { c.DBName = "k\xC3\xA4se\x7F"; }, true,
     "/k%C3%A4se%7F"},
    {"EveryRowInOrder",
     [](Config& c) {
       // The members are set in the order they are written, which is not fully alphabetical:
       // timeTruncate precedes readTimeout, and maxAllowedPacket and connectionAttributes follow
       // writeTimeout. The members that default to on are switched off here, since otherwise they
       // would not appear.
       c.AllowAllFiles = true;
       c.AllowCleartextPasswords = true;
       c.AllowFallbackToPlaintext = true;
       c.AllowNativePasswords = false;
       c.AllowOldPasswords = true;
       c.CheckConnLiveness = false;
       c.ClientFoundRows = true;
       c.Collation = "utf8mb4_bin";
       c.ColumnsWithAlias = true;
       c.InterpolateParams = true;
       c.Loc = Location{"Europe/Paris"};
       c.MultiStatements = true;
       c.ParseTime = true;
       c.timeTruncate = std::chrono::seconds(1);
       c.ReadTimeout = std::chrono::seconds(2);
       c.RejectReadOnly = true;
       c.ServerPubKey = "key one";
       c.Timeout = std::chrono::seconds(3);
       c.TLSConfig = "skip-verify";
       c.WriteTimeout = std::chrono::seconds(4);
       c.MaxAllowedPacket = 1024;
       c.ConnectionAttributes = "app:cards,v:1";
       // Given in reverse to show that the entries are sorted on output and still stay behind all
       // the record's own rows.
       c.Params = {{"zeta", "z"}, {"alpha", "a"}};
     },
     true,
     "/?allowAllFiles=true&allowCleartextPasswords=true&allowFallbackToPlaintext=true"
     "&allowNativePasswords=false&allowOldPasswords=true&checkConnLiveness=false&clientFoundRows=true"
     "&collation=utf8mb4_bin&columnsWithAlias=true&interpolateParams=true&loc=Europe%2FParis"
     "&multiStatements=true&parseTime=true&timeTruncate=1s&readTimeout=2s&rejectReadOnly=true"
     "&serverPubKey=key+one&timeout=3s&tls=skip-verify&writeTimeout=4s&maxAllowedPacket=1024"
     "&connectionAttributes=app%3Acards%2Cv%3A1&alpha=a&zeta=z"},
    {"TimeoutFiveSeconds", [](Config& c) { c.Timeout = nanoseconds(5000000000); }, true, "/?timeout=5s"},
    {"TimeoutFractionOfMillisecond", [](Config& c) { c.Timeout = nanoseconds(1500000); }, true,
     "/?timeout=1.5ms"},
    {"TimeoutMinutes", [](Config& c) { c.Timeout = nanoseconds(90000000000); }, true, "/?timeout=1m30s"},
    {"TimeoutHour", [](Config& c) { c.Timeout = nanoseconds(3600000000000); }, true, "/?timeout=1h0m0s"},
    {"ZeroAndNegativeDurationsWriteNothing",
     [](Config& c) {
       // Only durations above zero are written. Even -1ns counts as unset, although the parser
       // accepts negative durations.
       c.Timeout = nanoseconds(0);
       c.ReadTimeout = nanoseconds(-1);
       c.WriteTimeout = nanoseconds(-5000000000);
       c.timeTruncate = nanoseconds(-1);
     },
     true, "/"},
    {"MaxAllowedPacketNegative", [](Config& c) { c.MaxAllowedPacket = -1; }, true, "/?maxAllowedPacket=-1"},
    {"MaxAllowedPacketLowest", [](Config& c) { c.MaxAllowedPacket = INT64_MIN; }, true,
     "/?maxAllowedPacket=-9223372036854775808"},
    {"LocFromConfigFileIsEmpty", [](Config& c) { c.Loc = Location{}; }, false,
     "/?allowNativePasswords=false&checkConnLiveness=false&loc=&maxAllowedPacket=0"},
    {"TextValuesEscaped",
     [](Config& c) {
       // A blank becomes "+" in a query value, so a real plus must become "%2B" to stay distinct.
       // The two bytes of the micro sign are escaped one by one.
       c.ServerPubKey = "a/b c+\xC2\xB5";
       c.TLSConfig = "my tls&x=y";
     },
     true, "/?serverPubKey=a%2Fb+c%2B%C2%B5&tls=my+tls%26x%3Dy"},
    {"CollationIsNotEscaped", [](Config& c) { c.Collation = "a&b=c/d e"; }, true, "/?collation=a&b=c/d e"},
    {"ParamsAscendingKeysEscapedValues",
     [](Config& c) {
       // Values are escaped while keys are not: "'+00:00'" turns into "%27%2B00%3A00%27".
       c.Params = {{"time_zone", "'+00:00'"}, {"sql_mode", "'ANSI'"}};
     },
     false, "/?" + std::string(kAlways) + "&sql_mode=%27ANSI%27&time_zone=%27%2B00%3A00%27"},
    {"ParamsKeysByByteOrder",
     [](Config& c) {
       // Keys sort as unsigned bytes: "B" (0x42), "a b" (starting 0x61), "b" (0x62), then 0xC3.
       // Comparing them as signed characters would put the last one first. The blank in "a b"
       // stays unescaped, and the empty value still writes the equals sign.
       c.Params = {{"b", "1"}, {"B", "2"}, {"\xC3\xA9", "3"}, {"a b", ""}};
     },
     true, "/?B=2&a b=&b=1&\xC3\xA9=3"},
    {"ParamsEntryFollowsRecordRow",
     [](Config& c) {
       // An entry named like a record member is not merged with it, so the name appears twice. The
       // entry comes second, and the parser lets the last piece win, so "true" takes effect on
       // reading.
       c.Params = {{"allowNativePasswords", "true"}};
     },
     false, "/?" + std::string(kAlways) + "&allowNativePasswords=true"},
    {"EmptyParamsWriteNothing", [](Config& c) { c.Params = {}; }, true, "/"},
    {"ConnectionAttributesOnlyWhenSet", [](Config& c) { c.ConnectionAttributes = ""; }, true, "/"},
};

INSTANTIATE_TEST_SUITE_P(Rows, FormatTest, ::testing::ValuesIn(kFormatCases),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
