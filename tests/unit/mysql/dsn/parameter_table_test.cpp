// Every row of the parameter table is written, read back into its own setting, and defaulted.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "mysql/dsn/connection_string.h"
#include "mysql/dsn/parameter_table.h"
#include "mysql/dsn/parameters.h"
#include "settings_text.h"

namespace mysql {
namespace {

using testing::CompletedDefaults;
using testing::DatabaseZone;
using testing::DescribeSettings;

// A record at every row's default, so that it writes no parameter.
Config quietRecord() {
  // Only on/off and integer rows carry a default that may differ from what Config{} holds. Text,
  // duration and zone members are left as constructed, which already writes nothing;
  // QuietRecordWritesNothing checks that.
  Config config;
  for (const Parameter& parameter : kParameters) {
    if (const auto* row = std::get_if<OnOffRow>(&parameter.row)) {
      // row->from is a pointer to a Config member. The arrow binds tighter than ".*", so this
      // assigns to the member that the row names.
      config.*row->from = row->byDefault;
    } else if (const auto* row = std::get_if<IntegerRow>(&parameter.row)) {
      config.*row->from = row->byDefault;
    }
  }
  return config;
}

// Sets one row away from its default, in the record and in the settings it should read back as.
struct SetAwayFromDefault {
  // Both are references, so the const call operators still change the caller's two objects, which
  // must outlive the visit.
  Config& config;
  ConnectionSettings& expected;

  void operator()(const OnOffRow& row) const {
    // Negating the default works for rows that are on by default as well as for those that are
    // off; a fixed "true" would leave the former unwritten.
    config.*row.from = !row.byDefault;
    expected.*row.to = !row.byDefault;
  }
  void operator()(const TextRow& row) const {
    // None of these characters is altered by query escaping, so the same text fits collation,
    // which is written and read without escaping, and the text rows that are escaped.
    config.*row.from = "name_1.a-b";
    expected.*row.to = "name_1.a-b";
  }
  void operator()(const DurationRow& row) const {
    // It has to be above zero, since zero and negative durations are not written. 1500ms is
    // written as "1.5s", so the fraction is exercised as well.
    config.*row.from = std::chrono::milliseconds(1500);
    expected.*row.to = std::chrono::milliseconds(1500);
  }
  void operator()(const IntegerRow& row) const {
    // One above the default is enough to make the writer emit the row.
    config.*row.from = row.byDefault + 1;
    expected.*row.to = row.byDefault + 1;
  }
  void operator()(const ZoneRow& row) const {
    // The record holds the zone by name, the settings hold what DatabaseZone gives for that name.
    // The slash makes the value pass through escaping, as "Europe%2FParis".
    config.*row.from = Location{"Europe/Paris"};
    expected.*row.to = DatabaseZone("Europe/Paris");
  }
  // A refused row has no member to set and the loop below skips it, but std::visit needs an
  // overload for each alternative of the variant to compile.
  void operator()(const RefusedRow&) const {}
};

// A row that the writer passed over would leave its setting at the default.
TEST(ParameterTableTest, EveryRowIsWrittenAndReadBackIntoItsOwnSetting) {
  for (const Parameter& parameter : kParameters) {
    if (std::holds_alternative<RefusedRow>(parameter.row)) {
      continue;
    }
    SCOPED_TRACE(std::string(parameter.name));
    // A fresh record for each row means that the written text holds exactly one parameter.
    Config config = quietRecord();
    ConnectionSettings expected;
    std::visit(SetAwayFromDefault{config, expected}, parameter.row);
    std::string written = FormatParameters(config);
    // Including "=" in the prefix stops a longer name from matching a shorter one. This is an
    // ASSERT because substr(1) below throws on an empty text, which is what a passed-over row
    // produces.
    ASSERT_TRUE(written.starts_with("?" + std::string(parameter.name) + "=")) << written;
    ConnectionSettings settings;
    // ReadParameters is called directly, so the completion steps of ParseConnectionString do not
    // run. That is why plain ConnectionSettings serve as the baseline, and why made-up names for
    // tls and serverPubKey are accepted here but refused in a full parse.
    Status read = ReadParameters(std::string_view(written).substr(1), settings);
    ASSERT_TRUE(read.ok()) << written << "\n" << read.error().text();
    // Comparing the description of all settings also catches a value that landed in a second
    // setting besides its own.
    EXPECT_EQ(DescribeSettings(settings), DescribeSettings(expected)) << written;
  }
}

// The same, with each parameter's record member, written text and setting named here rather than
// taken from its row: a row wired to another parameter's member writes or reads the wrong one.
struct WiringCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*set)(Config&);
  // The complete output with its leading "?", so an unexpected second parameter fails the
  // comparison.
  const char* written;
  void (*expect)(ConnectionSettings&);
};

// A record that writes nothing, stated member by member.
Config explicitlyQuietRecord() {
  // These literals repeat the defaults without consulting kParameters. If a default changes in the
  // table, this record starts to write that parameter and the tests using it fail.
  Config config;
  config.AllowNativePasswords = true;
  config.CheckConnLiveness = true;
  config.MaxAllowedPacket = 67108864;
  return config;
}

// Names must match the parameter names exactly, including case, because EveryRowHasAWiringCase
// compares them. The order of the cases is free.
const WiringCase kWiringCases[] = {
    {"allowAllFiles", [](Config& c) { c.AllowAllFiles = true; }, "?allowAllFiles=true",
     [](ConnectionSettings& s) { s.allowAllFiles = true; }},
    {"allowCleartextPasswords", [](Config& c) { c.AllowCleartextPasswords = true; },
     "?allowCleartextPasswords=true", [](ConnectionSettings& s) { s.allowCleartextPasswords = true; }},
    {"allowFallbackToPlaintext", [](Config& c) { c.AllowFallbackToPlaintext = true; },
     "?allowFallbackToPlaintext=true", [](ConnectionSettings& s) { s.allowFallbackToPlaintext = true; }},
    {"allowNativePasswords", [](Config& c) { c.AllowNativePasswords = false; }, "?allowNativePasswords=false",
     [](ConnectionSettings& s) { s.allowNativePasswords = false; }},
    {"allowOldPasswords", [](Config& c) { c.AllowOldPasswords = true; }, "?allowOldPasswords=true",
     [](ConnectionSettings& s) { s.allowOldPasswords = true; }},
    {"checkConnLiveness", [](Config& c) { c.CheckConnLiveness = false; }, "?checkConnLiveness=false",
     [](ConnectionSettings& s) { s.checkConnLiveness = false; }},
    {"clientFoundRows", [](Config& c) { c.ClientFoundRows = true; }, "?clientFoundRows=true",
     [](ConnectionSettings& s) { s.clientFoundRows = true; }},
    {"collation", [](Config& c) { c.Collation = "latin1_swedish_ci"; }, "?collation=latin1_swedish_ci",
     [](ConnectionSettings& s) { s.collation = "latin1_swedish_ci"; }},
    {"columnsWithAlias", [](Config& c) { c.ColumnsWithAlias = true; }, "?columnsWithAlias=true",
     [](ConnectionSettings& s) { s.columnsWithAlias = true; }},
    {"interpolateParams", [](Config& c) { c.InterpolateParams = true; }, "?interpolateParams=true",
     [](ConnectionSettings& s) { s.interpolateParams = true; }},
    {"loc", [](Config& c) { c.Loc = Location{"Europe/Paris"}; }, "?loc=Europe%2FParis",
     [](ConnectionSettings& s) { s.loc = DatabaseZone("Europe/Paris"); }},
    {"multiStatements", [](Config& c) { c.MultiStatements = true; }, "?multiStatements=true",
     [](ConnectionSettings& s) { s.multiStatements = true; }},
    {"parseTime", [](Config& c) { c.ParseTime = true; }, "?parseTime=true",
     [](ConnectionSettings& s) { s.parseTime = true; }},
    {"timeTruncate", [](Config& c) { c.timeTruncate = std::chrono::milliseconds(1); }, "?timeTruncate=1ms",
     [](ConnectionSettings& s) { s.timeTruncate = std::chrono::milliseconds(1); }},
    {"readTimeout", [](Config& c) { c.ReadTimeout = std::chrono::milliseconds(1500); }, "?readTimeout=1.5s",
     [](ConnectionSettings& s) { s.readTimeout = std::chrono::milliseconds(1500); }},
    {"rejectReadOnly", [](Config& c) { c.RejectReadOnly = true; }, "?rejectReadOnly=true",
     [](ConnectionSettings& s) { s.rejectReadOnly = true; }},
    {"serverPubKey", [](Config& c) { c.ServerPubKey = "cards_key"; }, "?serverPubKey=cards_key",
     [](ConnectionSettings& s) { s.serverPubKey = "cards_key"; }},
    {"timeout", [](Config& c) { c.Timeout = std::chrono::seconds(2); }, "?timeout=2s",
     [](ConnectionSettings& s) { s.timeout = std::chrono::seconds(2); }},
    {"tls", [](Config& c) { c.TLSConfig = "skip-verify"; }, "?tls=skip-verify",
     [](ConnectionSettings& s) { s.tls = "skip-verify"; }},
    {"writeTimeout", [](Config& c) { c.WriteTimeout = std::chrono::milliseconds(250); },
     "?writeTimeout=250ms", [](ConnectionSettings& s) { s.writeTimeout = std::chrono::milliseconds(250); }},
    {"maxAllowedPacket", [](Config& c) { c.MaxAllowedPacket = 1024; }, "?maxAllowedPacket=1024",
     [](ConnectionSettings& s) { s.maxAllowedPacket = 1024; }},
    {"connectionAttributes", [](Config& c) { c.ConnectionAttributes = "app:cards"; },
     "?connectionAttributes=app%3Acards",
     [](ConnectionSettings& s) { s.connectionAttributes = "app:cards"; }},
};

TEST(ParameterTableTest, EachRowWritesItsOwnMemberAndReadsIntoItsOwnSetting) {
  for (const WiringCase& c : kWiringCases) {
    SCOPED_TRACE(c.name);
    Config config = explicitlyQuietRecord();
    c.set(config);
    std::string written = FormatParameters(config);
    // EXPECT lets the reading half below run even when the writing half fails, so one run reports
    // both directions.
    EXPECT_EQ(written, c.written);
    ConnectionSettings settings;
    // Reads the literal and not the output above, so a member wired wrongly in both directions
    // cannot cancel itself out. Dropping the first character removes the "?", which ReadParameters
    // does not take.
    Status read = ReadParameters(std::string_view(c.written).substr(1), settings);
    ASSERT_TRUE(read.ok()) << read.error().text();
    ConnectionSettings expected;
    c.expect(expected);
    EXPECT_EQ(DescribeSettings(settings), DescribeSettings(expected));
  }
}

// A new row needs its case above.
TEST(ParameterTableTest, EveryRowHasAWiringCase) {
  std::set<std::string_view> rows;
  for (const Parameter& parameter : kParameters) {
    // Refused names have no setting to be wired to, so they need no case.
    if (!std::holds_alternative<RefusedRow>(parameter.row)) rows.insert(parameter.name);
  }
  std::set<std::string_view> cases;
  for (const WiringCase& c : kWiringCases) cases.insert(c.name);
  // Equality of the sets works both ways: it reports a row without a case and also a case whose
  // row is gone or renamed.
  EXPECT_EQ(cases, rows);
}

TEST(ParameterTableTest, QuietRecordWritesNothing) {
  // The first record follows the table and the second follows the literals. When only the second
  // one writes something, a default in the table has moved.
  EXPECT_EQ(FormatParameters(quietRecord()), "");
  EXPECT_EQ(FormatParameters(explicitlyQuietRecord()), "");
}

TEST(ParameterTableTest, RefusedNamesAreRefusedWhateverTheValue) {
  for (const Parameter& parameter : kParameters) {
    if (const auto* row = std::get_if<RefusedRow>(&parameter.row)) {
      ConnectionSettings settings;
      Status read = ReadParameters(std::string(parameter.name) + "=true", settings);
      ASSERT_FALSE(read.ok()) << parameter.name;
      // The text must equal the row's own refusal with nothing added. The parse tests state those
      // texts as literals.
      EXPECT_EQ(read.error().text(), row->refusal);
    }
  }
}

// The client's defaults, stated here rather than taken from the table.
TEST(ParameterTableTest, EmptyStringReadsBackAsTheClientsDefaults) {
  // This takes the full path including completion, which is where net=tcp and the address come
  // from.
  auto settings = ParseConnectionString("/");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(DescribeSettings(*settings),
            "user=\npasswd=\nnet=tcp\naddr=127.0.0.1:3306\ndbName=\n"
            "allowAllFiles=off\nallowCleartextPasswords=off\nallowFallbackToPlaintext=off\n"
            "allowNativePasswords=on\nallowOldPasswords=off\ncheckConnLiveness=on\nclientFoundRows=off\n"
            "collation=\ncolumnsWithAlias=off\ninterpolateParams=off\nloc=UTC\nmultiStatements=off\n"
            "parseTime=off\ntimeTruncate=0s\nreadTimeout=0s\nrejectReadOnly=off\nserverPubKey=\n"
            "timeout=0s\ntls=\nwriteTimeout=0s\nmaxAllowedPacket=67108864\nconnectionAttributes=\n"
            "tlsMode=none\ntlsServerName=none\n");
  // Ties CompletedDefaults(), the baseline of the parse tests, to the literal text above. If the
  // helper drifted together with the parser, those tests alone would not notice.
  EXPECT_EQ(DescribeSettings(*settings), DescribeSettings(CompletedDefaults()));
}

}  // namespace
}  // namespace mysql
