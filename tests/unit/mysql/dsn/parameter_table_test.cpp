// Every row of the parameter table is written, read back into its own setting, and defaulted.
#include <gtest/gtest.h>

#include <string>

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
  Config config;
  for (const Parameter& parameter : kParameters) {
    if (const auto* row = std::get_if<OnOffRow>(&parameter.row)) {
      config.*row->from = row->byDefault;
    } else if (const auto* row = std::get_if<IntegerRow>(&parameter.row)) {
      config.*row->from = row->byDefault;
    }
  }
  return config;
}

// Sets one row away from its default, in the record and in the settings it should read back as.
struct SetAwayFromDefault {
  Config& config;
  ConnectionSettings& expected;

  void operator()(const OnOffRow& row) const {
    config.*row.from = !row.byDefault;
    expected.*row.to = !row.byDefault;
  }
  void operator()(const TextRow& row) const {
    config.*row.from = "name_1.a-b";
    expected.*row.to = "name_1.a-b";
  }
  void operator()(const DurationRow& row) const {
    config.*row.from = std::chrono::milliseconds(1500);
    expected.*row.to = std::chrono::milliseconds(1500);
  }
  void operator()(const IntegerRow& row) const {
    config.*row.from = row.byDefault + 1;
    expected.*row.to = row.byDefault + 1;
  }
  void operator()(const ZoneRow& row) const {
    config.*row.from = Location{"Europe/Paris"};
    expected.*row.to = DatabaseZone("Europe/Paris");
  }
  void operator()(const RefusedRow&) const {}
};

// A row that the writer passed over would leave its setting at the default.
TEST(ParameterTableTest, EveryRowIsWrittenAndReadBackIntoItsOwnSetting) {
  for (const Parameter& parameter : kParameters) {
    if (std::holds_alternative<RefusedRow>(parameter.row)) {
      continue;
    }
    SCOPED_TRACE(std::string(parameter.name));
    Config config = quietRecord();
    ConnectionSettings expected;
    std::visit(SetAwayFromDefault{config, expected}, parameter.row);
    std::string written = FormatParameters(config);
    ASSERT_TRUE(written.starts_with("?" + std::string(parameter.name) + "=")) << written;
    ConnectionSettings settings;
    Status read = ReadParameters(std::string_view(written).substr(1), settings);
    ASSERT_TRUE(read.ok()) << written << "\n" << read.error().text();
    EXPECT_EQ(DescribeSettings(settings), DescribeSettings(expected)) << written;
  }
}

TEST(ParameterTableTest, QuietRecordWritesNothing) { EXPECT_EQ(FormatParameters(quietRecord()), ""); }

TEST(ParameterTableTest, RefusedNamesAreRefusedWhateverTheValue) {
  for (const Parameter& parameter : kParameters) {
    if (const auto* row = std::get_if<RefusedRow>(&parameter.row)) {
      ConnectionSettings settings;
      Status read = ReadParameters(std::string(parameter.name) + "=true", settings);
      ASSERT_FALSE(read.ok()) << parameter.name;
      EXPECT_EQ(read.error().text(), row->refusal);
    }
  }
}

// The client's defaults, stated here rather than taken from the table.
TEST(ParameterTableTest, EmptyStringReadsBackAsTheClientsDefaults) {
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
  EXPECT_EQ(DescribeSettings(*settings), DescribeSettings(CompletedDefaults()));
}

}  // namespace
}  // namespace mysql
