/*
 * Pins down how decodeConfig turns the text of a JSON file into a DatabaseConfig, and the exact
 * message it gives when it refuses. The tests go through two helpers, decodeOk for text that must
 * be accepted and decodeError for text that must not, and mostly loop over tables of cases. They
 * cover key matching, repeated keys, null, type mismatches, syntax errors, nesting depth and
 * invalid UTF-8. Messages carry the file name, line and column, so a change in wording or position
 * shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/get_database.h"

namespace database {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refusal
// the caller gets a default config and carries on, so the remaining cases of a table still run.
DatabaseConfig decodeOk(const std::string& text) {
  auto config = decodeConfig(text, "config.json");
  EXPECT_TRUE(config.ok()) << text << ": " << config.error().text();
  return config.ok() ? std::move(config).value() : DatabaseConfig{};
}

// Text that is wrongly accepted yields "", which then also fails the caller's comparison with the
// expected message.
std::string decodeError(const std::string& text) {
  auto config = decodeConfig(text, "config.json");
  EXPECT_FALSE(config.ok()) << text << " was accepted";
  return config.ok() ? "" : config.error().text();
}

// Covers members of each kind: text, map, optional, number, duration, pointer and boolean, where
// empty means "", no entries, no value, 0, null or false.
void expectAllEmpty(const DatabaseConfig& c) {
  EXPECT_EQ(c.User, "");
  EXPECT_EQ(c.Passwd, "");
  EXPECT_EQ(c.Net, "");
  EXPECT_EQ(c.Addr, "");
  EXPECT_EQ(c.DBName, "");
  EXPECT_TRUE(c.Params.empty());
  EXPECT_FALSE(c.Loc.has_value());
  EXPECT_EQ(c.MaxAllowedPacket, 0);
  EXPECT_FALSE(c.TLS.has_value());
  EXPECT_EQ(c.Timeout.count(), 0);
  EXPECT_EQ(c.Logger, nullptr);
  EXPECT_FALSE(c.AllowNativePasswords);
  EXPECT_FALSE(c.CheckConnLiveness);
}

TEST(DecodeConfigTest, EmptyObjectAndNullLeaveEverythingEmpty) {
  // A top-level null counts as an empty object, and blanks, tabs and line ends around the value
  // are skipped.
  for (std::string text : {"{}", "null", "\n  {  }\r\n", "\tnull\n"}) {
    SCOPED_TRACE(text);
    expectAllEmpty(decodeOk(text));
  }
}

TEST(DecodeConfigTest, ReadsEveryMemberByItsKey) {
  // Durations are whole nanoseconds, so 1000000000 is one second and 3 is three nanoseconds. The
  // password holds ':', '@' and '/', which separate parts of a connection string but are plain
  // text here.
  DatabaseConfig c = decodeOk(R"({
    "User": "reader", "Passwd": "p:@/w", "Net": "tcp", "Addr": "db:3307", "DBName": "card data",
    "Params": {"charset": "utf8mb4", "sql_mode": null}, "ConnectionAttributes": "a:b",
    "Collation": "utf8mb4_bin", "Loc": {"name": "ignored"}, "MaxAllowedPacket": 4194304,
    "ServerPubKey": "key", "TLSConfig": "skip-verify", "TLS": {"ServerName": "x"},
    "Timeout": 1000000000, "ReadTimeout": 2000000000, "WriteTimeout": 3,
    "Logger": null, "AllowAllFiles": true, "AllowCleartextPasswords": true,
    "AllowFallbackToPlaintext": true, "AllowNativePasswords": true, "AllowOldPasswords": true,
    "CheckConnLiveness": true, "ClientFoundRows": true, "ColumnsWithAlias": true,
    "InterpolateParams": true, "MultiStatements": true, "ParseTime": true, "RejectReadOnly": true
  })");
  EXPECT_EQ(c.User, "reader");
  EXPECT_EQ(c.Passwd, "p:@/w");
  EXPECT_EQ(c.Net, "tcp");
  EXPECT_EQ(c.Addr, "db:3307");
  EXPECT_EQ(c.DBName, "card data");
  // A null parameter is kept as an entry with an empty value, not dropped.
  EXPECT_EQ(c.Params, (std::map<std::string, std::string>{{"charset", "utf8mb4"}, {"sql_mode", ""}}));
  EXPECT_EQ(c.ConnectionAttributes, "a:b");
  EXPECT_EQ(c.Collation, "utf8mb4_bin");
  ASSERT_TRUE(c.Loc.has_value());
  EXPECT_EQ(c.Loc->name, "");  // members of the object are ignored
  EXPECT_EQ(c.MaxAllowedPacket, 4194304);
  EXPECT_EQ(c.ServerPubKey, "key");
  EXPECT_EQ(c.TLSConfig, "skip-verify");
  EXPECT_TRUE(c.TLS.has_value());
  EXPECT_EQ(c.Timeout, std::chrono::seconds(1));
  EXPECT_EQ(c.ReadTimeout, std::chrono::seconds(2));
  EXPECT_EQ(c.WriteTimeout.count(), 3);
  EXPECT_EQ(c.Logger, nullptr);
  for (bool flag :
       {c.AllowAllFiles, c.AllowCleartextPasswords, c.AllowFallbackToPlaintext, c.AllowNativePasswords,
        c.AllowOldPasswords, c.CheckConnLiveness, c.ClientFoundRows, c.ColumnsWithAlias, c.InterpolateParams,
        c.MultiStatements, c.ParseTime, c.RejectReadOnly}) {
    EXPECT_TRUE(flag);
  }
}

// Document order alone decides between spellings; the exact one, "User", gets no preference over
// "USER" or "uSeR".
TEST(DecodeConfigTest, KeysMatchWhateverTheirCaseAndTheLastOneWins) {
  struct Case {
    std::string text;
    std::string user;
  };
  const Case cases[] = {
      {R"({"user":"a","USER":"b","User":"c"})", "c"},
      {R"({"User":"c","user":"a","USER":"b"})", "b"},
      {R"({"User":"c","uSeR":"d"})", "d"},
      {R"({"User":"c","User":null})", "c"},  // null keeps the value
      {R"({"\u0055ser":"e"})", "e"},
      {"{\"U\xC5\xBF"
       "er\":\"f\"}",
       "f"},  // long s for s
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOk(c.text).User, c.user) << c.text;

  // E2 84 AA is the Kelvin sign, which matches the letter k. Put in front of ALLOWEDPACKET it
  // spells no member's name, so the key is ignored and the size stays 0.
  EXPECT_EQ(decodeOk("{\"\xE2\x84\xAA"
                     "ALLOWEDPACKET\":1}")
                .MaxAllowedPacket,
            0)
      << "no such member";
  // Here the same sign stands where the k of maxallowedpacket belongs, so the key matches.
  EXPECT_EQ(decodeOk("{\"maxallowedpac\xE2\x84\xAA"
                     "et\":1}")
                .MaxAllowedPacket,
            1);
  EXPECT_EQ(decodeOk("{\"pa\xC5\xBF\xC5\xBFwd\":\"x\"}").Passwd, "x");
  EXPECT_EQ(decodeOk(R"({"dbname":"d","DBNAME":"e","tlsconfig":"t"})").DBName, "e");
}

TEST(DecodeConfigTest, IgnoresUnknownKeysWhateverTheirValue) {
  // Builds 100 arrays that each hold an object, 200 levels in all, to show that an unknown value
  // is skipped whole at any such depth.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "[{\"a\":";
  deep += "null";
  for (int i = 0; i < 100; ++i) deep += "}]";
  // Neither the User inside Extra nor the key "User " with its trailing blank may reach the
  // member; only the last key does.
  DatabaseConfig c = decodeOk(R"({"Host":"x","Port":3306,"Extra":[{"User":"no"},{"b":[]}],"Deep":)" + deep +
                              R"(,"User ":"no","User":"yes"})");
  EXPECT_EQ(c.User, "yes");
}

TEST(DecodeConfigTest, MergesParamsAndTakesTheirNamesExactly) {
  // The keys Params and params name the same member, and the second object is merged into the
  // first: b goes from 2 to 3 while a stays. Names inside the map are case-sensitive, so a and A
  // are two entries.
  DatabaseConfig c = decodeOk(R"({"Params":{"a":"1","b":"2"},"params":{"b":"3","c":null,"A":"4"}})");
  EXPECT_EQ(c.Params, (std::map<std::string, std::string>{{"A", "4"}, {"a", "1"}, {"b", "3"}, {"c", ""}}));
  // A null empties the whole map, whereas a null for a text member such as User keeps the earlier
  // value.
  EXPECT_TRUE(decodeOk(R"({"Params":{"a":"1"},"Params":null})").Params.empty());
}

TEST(DecodeConfigTest, OptionalReferencesFollowNullAndObjectRules) {
  struct Case {
    std::string text;
    bool loc;
    bool tls;
  };
  // An object sets the member whatever it contains, and null clears it again, so with repeated
  // keys the last one decides.
  const Case cases[] = {
      {R"({"Loc":{}})", true, false},
      {R"({"Loc":null})", false, false},
      {R"({"Loc":{},"Loc":null})", false, false},
      {R"({"Loc":null,"loc":{"x":[1]}})", true, false},
      {R"({"TLS":{}})", false, true},
      {R"({"TLS":{"InsecureSkipVerify":true,"x":{"y":[]}}})", false, true},
      {R"({"TLS":{},"tls":null})", false, false},
      {R"({"Logger":null})", false, false},
  };
  for (const auto& c : cases) {
    DatabaseConfig config = decodeOk(c.text);
    EXPECT_EQ(config.Loc.has_value(), c.loc) << c.text;
    EXPECT_EQ(config.TLS.has_value(), c.tls) << c.text;
  }
}

// The type message, placed at the refused value.
TEST(DecodeConfigTest, ReportsTypeMismatchesAtTheValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 and point at the value, not the key: in the first row the key starts at
  // column 2 and "5s" at column 12. The message names the member in its own spelling even when the
  // key was written "timeout". Integer members refuse 1.0 and 1e3 by their notation, though both
  // are whole numbers, and quote the number as written.
  const Case cases[] = {
      {R"({"Timeout":"5s"})",
       "config.json:1:12: type mismatch: a string cannot be stored in DatabaseConfig.Timeout, which holds a "
       "duration "
       "(int64 nanoseconds)"},
      {"{\n  \"timeout\": \"5s\"\n}",
       "config.json:2:14: type mismatch: a string cannot be stored in DatabaseConfig.Timeout, which holds a "
       "duration "
       "(int64 nanoseconds)"},
      {R"({"MaxAllowedPacket":1.0})",
       "config.json:1:21: type mismatch: the number 1.0 cannot be stored in DatabaseConfig.MaxAllowedPacket, "
       "which "
       "holds an int64"},
      {R"({"MaxAllowedPacket":1e3})",
       "config.json:1:21: type mismatch: the number 1e3 cannot be stored in DatabaseConfig.MaxAllowedPacket, "
       "which "
       "holds an int64"},
      {R"({"MaxAllowedPacket":9223372036854775808})",
       "config.json:1:21: type mismatch: the number 9223372036854775808 cannot be stored in "
       "DatabaseConfig.MaxAllowedPacket, which holds an int64"},
      {R"({"User":1})",
       "config.json:1:9: type mismatch: a number cannot be stored in DatabaseConfig.User, which holds text"},
      {R"({"ParseTime":"true"})",
       "config.json:1:14: type mismatch: a string cannot be stored in DatabaseConfig.ParseTime, which holds "
       "a boolean"},
      {R"({"Params":{"a":true}})",
       "config.json:1:16: type mismatch: a boolean cannot be stored in a value of DatabaseConfig.Params, "
       "which holds "
       "text"},
      {R"({"Loc":"UTC"})",
       "config.json:1:8: type mismatch: a string cannot be stored in DatabaseConfig.Loc, which holds an "
       "object"},
      {R"({"TLS":true})",
       "config.json:1:8: type mismatch: a boolean cannot be stored in DatabaseConfig.TLS, which holds an "
       "object"},
      {R"({"Logger":{}})",
       "config.json:1:11: type mismatch: an object cannot be stored in DatabaseConfig.Logger, which holds "
       "only null"},
      {"[]",
       "config.json:1:1: type mismatch: an array cannot be stored in DatabaseConfig, which holds an object"},
      {R"("config")",
       "config.json:1:1: type mismatch: a string cannot be stored in DatabaseConfig, which holds an object"},
      {"\n 0",
       "config.json:2:2: type mismatch: a number cannot be stored in DatabaseConfig, which holds an object"},
      {"false",
       "config.json:1:1: type mismatch: a boolean cannot be stored in DatabaseConfig, which holds an object"},
      // Two mismatches: the first in document order.
      {R"({"User":"u","Net":5,"Timeout":"5s"})",
       "config.json:1:19: type mismatch: a number cannot be stored in DatabaseConfig.Net, which holds text"},
      {R"({"Timeout":"5s","Net":5})",
       "config.json:1:12: type mismatch: a string cannot be stored in DatabaseConfig.Timeout, which holds a "
       "duration "
       "(int64 nanoseconds)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.text), c.message) << c.text;
}

// Both ends of int64 pass, and so does a negative timeout: decoding checks that a value fits, not
// that it makes sense.
TEST(DecodeConfigTest, AcceptsIntegersAtTheEndsOfTheRange) {
  EXPECT_EQ(decodeOk(R"({"MaxAllowedPacket":-9223372036854775808})").MaxAllowedPacket, INT64_MIN);
  EXPECT_EQ(decodeOk(R"({"MaxAllowedPacket":9223372036854775807})").MaxAllowedPacket, INT64_MAX);
  EXPECT_EQ(decodeOk(R"({"Timeout":-1})").Timeout.count(), -1);
}

TEST(DecodeConfigTest, ReportsSyntaxErrorsBeforeAnyMismatch) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The row with "5s" also has a type mismatch at column 12, yet the missing comma at column 28 is
  // what gets reported. An unclosed string is placed at the end of its line, not at its opening
  // quote. In the last row the outer object is level 1, so the 10000th bracket is one level too
  // deep; brackets start at column 6, which puts it at 10005.
  const Case cases[] = {
      {"", "config.json:1:1: unexpected end of file, expected a value"},
      {"  \n", "config.json:2:1: unexpected end of file, expected a value"},
      {"\xEF\xBB\xBF{}",
       "config.json:1:1: the file begins with a byte order mark (bytes EF BB BF); save it as UTF-8 without "
       "one"},
      {"{} {}", "config.json:1:4: expected the end of the file after the top-level value, found '{'"},
      {"{}x", "config.json:1:3: expected the end of the file after the top-level value, found 'x'"},
      {R"({"Timeout":"5s","User":"u" "Net":1})", "config.json:1:28: missing ',' between two members"},
      {"{\"User\":\"a\tb\"}", "config.json:1:11: a tab (0x09) in a string must be written as \\t"},
      {"{\n  \"User\": \"reader\",\n}\n", "config.json:2:19: trailing comma before '}'"},
      {"{\n  \"Passwd\": \"s3cret,\n  \"DBName\": \"cards\"\n}\n",
       "config.json:2:21: missing closing quote: the string runs to the end of the line"},
      {std::string(10001, '[') + std::string(10001, ']'),
       "config.json:1:10001: nesting deeper than 10000 levels"},
      {"{\"x\":" + std::string(10001, '[') + std::string(10001, ']') + "}",
       "config.json:1:10005: nesting deeper than 10000 levels"},
  };
  // Cut to 40 characters so that a failure does not print the 20000 brackets of the nesting rows.
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.text), c.message) << c.text.substr(0, 40);
}

TEST(DecodeConfigTest, AcceptsTenThousandLevelsInAnUnknownMember) {
  // The object itself is one level, so its member may nest 9999 more.
  std::string text = "{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + ",\"User\":\"u\"}";
  // User comes after the nested value, so reading it shows that decoding went on past the deepest
  // level allowed.
  EXPECT_EQ(decodeOk(text).User, "u");
}

TEST(DecodeConfigTest, ReplacesBytesThatAreNotUtf8) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string passwd;
  };
  // Each invalid byte becomes one replacement: E4 is replaced and the "ss" after it survives,
  // while FF FE gives two. Valid UTF-8 passes unchanged. A lone surrogate escape is replaced too,
  // but the pair d83d de00 joins into U+1F600, four bytes in UTF-8.
  const Case cases[] = {
      {"{\"User\":\"u\",\"Passwd\":\"p\xE4ss\"}", "p" + fffd + "ss"},  // Latin-1 ä
      {"{\"Passwd\":\"\xFF\xFE\"}", fffd + fffd},
      {"{\"Passwd\":\"p\xC3\xA4ss\"}", "p\xC3\xA4ss"},
      {R"({"Passwd":"\uD800"})", fffd},
      {R"({"Passwd":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOk(c.text).Passwd, c.passwd) << c.text;
}

}  // namespace
}  // namespace database
