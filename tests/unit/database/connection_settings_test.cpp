// What a config.json gives the client: the record written as a connection string and read back as
// the client's settings, the way the program opens its database.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "database/get_database.h"
#include "mysql/dsn/connection_string.h"
#include "tests/support/test_names.h"

namespace database {
namespace {

struct AddressCase {
  const char* name;
  const char* config;
  const char* net;
  const char* addr;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.config; }

class ConfigAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ConfigAddressTest, ReachesTheSettingsWithTheNetworksDefaults) {
  const AddressCase& c = GetParam();
  auto config = decodeConfig(c.config, "config.json");
  ASSERT_TRUE(config.ok()) << config.error().text();
  auto settings = mysql::ParseConnectionString(mysql::FormatConnectionString(*config));
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(settings->net, c.net);
  EXPECT_EQ(settings->addr, c.addr);
}

// An empty file names no server: the client's default, TCP to the loopback address on 3306.
INSTANTIATE_TEST_SUITE_P(
    Configs, ConfigAddressTest,
    ::testing::Values(AddressCase{"EmptyObject", "{}", "tcp", "127.0.0.1:3306"},
                      AddressCase{"Null", "null", "tcp", "127.0.0.1:3306"},
                      AddressCase{"TcpWithoutAddress", R"({"Net":"tcp"})", "tcp", "127.0.0.1:3306"},
                      AddressCase{"HostWithoutPort", R"({"Net":"tcp","Addr":"db.example.com"})", "tcp",
                                  "db.example.com:3306"},
                      AddressCase{"UnixWithoutAddress", R"({"Net":"unix"})", "unix", "/tmp/mysql.sock"}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace database
