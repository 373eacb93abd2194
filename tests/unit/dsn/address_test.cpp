/*
 * Checks with tables of cases how an address is split into host and port, and how an empty network
 * or address is completed. Each table feeds a parameterized test, and the PrintTo beside each
 * struct makes a failure show its input. The split cases fix which shapes count as host, colon and
 * port, and the default cases give either the completed pair or a refusal.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/dsn/address.h"

namespace mysql {
namespace {

// The host and port are compared only when splits is true, so the refusing rows leave them empty.
struct SplitCase {
  const char* address;
  bool splits;
  const char* host;
  const char* port;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.address; }

class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsOnlyHostColonPort) {
  auto hostPort = SplitHostPort(GetParam().address);
  ASSERT_EQ(hostPort.splits(), GetParam().splits);
  if (hostPort.splits()) {
    EXPECT_EQ(hostPort.host, GetParam().host);
    EXPECT_EQ(hostPort.port, GetParam().port);
  }
}

// Brackets let a host contain colons and are removed from the result: "[::1]:3306" gives "::1" and
// "3306", while the bare "::1" and "a:b:c" do not split. An empty host or port still counts as a
// split, as in ":3306" and "db:".
INSTANTIATE_TEST_SUITE_P(
    Addresses, SplitHostPortTest,
    ::testing::Values(SplitCase{"127.0.0.1:3306", true, "127.0.0.1", "3306"},
                      SplitCase{"db:", true, "db", ""}, SplitCase{":3306", true, "", "3306"},
                      SplitCase{"[::1]:3306", true, "::1", "3306"}, SplitCase{"[]:1", true, "", "1"},
                      SplitCase{"localhost", false, "", ""}, SplitCase{"::1", false, "", ""},
                      SplitCase{"a:b:c", false, "", ""}, SplitCase{"[::1]", false, "", ""},
                      SplitCase{"[::1]x:1", false, "", ""}, SplitCase{"[::1]:1:2", false, "", ""},
                      SplitCase{"[a:1", false, "", ""}, SplitCase{"a]:1", false, "", ""},
                      SplitCase{"/tmp/mysql.sock", false, "", ""}));

struct DefaultsCase {
  const char* net;
  const char* addr;
  const char* expectedNet;
  const char* expectedAddr;  // nullptr: refused
};

void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << "net=" << c.net << " addr=" << c.addr; }

class AddressDefaultsTest : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(AddressDefaultsTest, CompletesOrRefuses) {
  std::string net = GetParam().net;
  std::string addr = GetParam().addr;
  Status status = ApplyAddressDefaults(net, addr);
  // A refusal row checks the message alone, which quotes net as it stands after the call;
  // expectedNet is not compared.
  if (GetParam().expectedAddr == nullptr) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "default addr for network '" + net + "' unknown");
    return;
  }
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(net, GetParam().expectedNet);
  EXPECT_EQ(addr, GetParam().expectedAddr);
}

// Network names match exactly, case and spaces included. A port is added only for "tcp", so "::1"
// becomes "[::1]:3306" there but stays "::1" under "tcp6".
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressDefaultsTest,
    ::testing::Values(
        DefaultsCase{"", "", "tcp", "127.0.0.1:3306"}, DefaultsCase{"tcp", "", "tcp", "127.0.0.1:3306"},
        DefaultsCase{"unix", "", "unix", "/tmp/mysql.sock"}, DefaultsCase{"tcp4", "", "tcp4", nullptr},
        DefaultsCase{"TCP", "", "TCP", nullptr}, DefaultsCase{"unix ", "", "unix ", nullptr},
        DefaultsCase{"", "db", "tcp", "db:3306"}, DefaultsCase{"tcp", "localhost", "tcp", "localhost:3306"},
        DefaultsCase{"tcp", "::1", "tcp", "[::1]:3306"}, DefaultsCase{"tcp", "[::1]", "tcp", "[[::1]]:3306"},
        DefaultsCase{"tcp", "db:3307", "tcp", "db:3307"}, DefaultsCase{"tcp", "db:", "tcp", "db:"},
        DefaultsCase{"tcp", "[fe80::1]:3307", "tcp", "[fe80::1]:3307"},
        DefaultsCase{"tcp6", "::1", "tcp6", "::1"}, DefaultsCase{"TCP", "localhost", "TCP", "localhost"},
        DefaultsCase{"unix", "/run/s.sock", "unix", "/run/s.sock"}));

}  // namespace
}  // namespace mysql
