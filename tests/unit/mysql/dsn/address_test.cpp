/*
 * Checks how a network and an address are completed in place before a connection is made. Each row
 * of the table goes through ApplyAddressDefaults, which either rewrites both strings or refuses a
 * network that has no default address. An empty network becomes tcp, and a missing port is added
 * for tcp alone.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/dsn/address.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

struct DefaultsCase {
  const char* name;
  const char* net;
  const char* addr;
  const char* expectedNet;
  // In a refused case `expectedNet` is not compared either.
  const char* expectedAddr;  // nullptr: refused
};

void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << "net=" << c.net << " addr=" << c.addr; }

class AddressDefaultsTest : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(AddressDefaultsTest, CompletesOrRefuses) {
  // The function changes its arguments, so it gets local strings instead of the table's constants.
  std::string net = GetParam().net;
  std::string addr = GetParam().addr;
  Status status = ApplyAddressDefaults(net, addr);
  if (GetParam().expectedAddr == nullptr) {
    ASSERT_FALSE(status.ok());
    // `net` is read after the call, so the message has to quote the network as the call left it,
    // including the blank in 'unix '.
    EXPECT_EQ(status.error().text(), "default addr for network '" + net + "' unknown");
    return;
  }
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(net, GetParam().expectedNet);
  EXPECT_EQ(addr, GetParam().expectedAddr);
}

// Names match exactly: "TCP" and "unix " find no default for an empty address, while "TCP" with an
// address passes unchanged. A port counts as present once its colon is there, so "db:" stays as it
// is. The colons inside "::1" are not a port separator, hence the brackets before ":3306" is
// added.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressDefaultsTest,
    ::testing::Values(DefaultsCase{"NothingGiven", "", "", "tcp", "127.0.0.1:3306"},
                      DefaultsCase{"TcpWithoutAddress", "tcp", "", "tcp", "127.0.0.1:3306"},
                      DefaultsCase{"UnixWithoutAddress", "unix", "", "unix", "/tmp/mysql.sock"},
                      DefaultsCase{"Tcp4WithoutAddress", "tcp4", "", "tcp4", nullptr},
                      DefaultsCase{"UpperCaseTcp", "TCP", "", "TCP", nullptr},
                      DefaultsCase{"UnixWithBlank", "unix ", "", "unix ", nullptr},
                      DefaultsCase{"HostWithoutNetwork", "", "db", "tcp", "db:3306"},
                      DefaultsCase{"HostGetsPort", "tcp", "localhost", "tcp", "localhost:3306"},
                      DefaultsCase{"Ipv6GetsBrackets", "tcp", "::1", "tcp", "[::1]:3306"},
                      DefaultsCase{"BracketedIpv6BracketedAgain", "tcp", "[::1]", "tcp", "[[::1]]:3306"},
                      DefaultsCase{"HostAndPortKept", "tcp", "db:3307", "tcp", "db:3307"},
                      DefaultsCase{"EmptyPortKept", "tcp", "db:", "tcp", "db:"},
                      DefaultsCase{"BracketedIpv6WithPortKept", "tcp", "[fe80::1]:3307", "tcp",
                                   "[fe80::1]:3307"},
                      DefaultsCase{"Tcp6AddressKept", "tcp6", "::1", "tcp6", "::1"},
                      DefaultsCase{"UpperCaseTcpAddressKept", "TCP", "localhost", "TCP", "localhost"},
                      DefaultsCase{"UnixPathKept", "unix", "/run/s.sock", "unix", "/run/s.sock"}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
