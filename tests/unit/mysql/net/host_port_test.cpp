/*
 * Runs SplitHostPort over a table of addresses and checks whether each one splits and, when it
 * does, which host and port come out. Every row carries the input, the expected verdict and the
 * expected parts, and one test body serves them all.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/net/host_port.h"
#include "tests/support/test_names.h"

namespace mysql::net {
namespace {

struct SplitCase {
  const char* name;
  const char* address;
  bool splits;
  const char* host;
  const char* port;
};

// GoogleTest finds this by argument-dependent lookup, so a failure message shows the address
// instead of the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.address; }

class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsOnlyHostColonPort) {
  auto hostPort = SplitHostPort(GetParam().address);
  ASSERT_EQ(hostPort.splits(), GetParam().splits);
  // The parts are compared only after a split; the empty strings in the rejecting rows are not
  // checked.
  if (hostPort.splits()) {
    EXPECT_EQ(hostPort.host, GetParam().host);
    EXPECT_EQ(hostPort.port, GetParam().port);
  }
}

// Brackets are what lets a host contain colons: "[::1]:3306" gives "::1" and "3306", while a bare
// "::1" is refused. An empty host or port still counts as a split, as ":3306" and "db:" show.
INSTANTIATE_TEST_SUITE_P(Addresses, SplitHostPortTest,
                         ::testing::Values(SplitCase{"Ipv4WithPort", "127.0.0.1:3306", true, "127.0.0.1",
                                                     "3306"},
                                           SplitCase{"EmptyPort", "db:", true, "db", ""},
                                           SplitCase{"EmptyHost", ":3306", true, "", "3306"},
                                           SplitCase{"BracketedIpv6", "[::1]:3306", true, "::1", "3306"},
                                           SplitCase{"EmptyBrackets", "[]:1", true, "", "1"},
                                           SplitCase{"NoColon", "localhost", false, "", ""},
                                           SplitCase{"BareIpv6", "::1", false, "", ""},
                                           SplitCase{"TwoColons", "a:b:c", false, "", ""},
                                           SplitCase{"BracketsWithoutPort", "[::1]", false, "", ""},
                                           SplitCase{"TextAfterBracket", "[::1]x:1", false, "", ""},
                                           SplitCase{"ColonAfterPort", "[::1]:1:2", false, "", ""},
                                           SplitCase{"UnclosedBracket", "[a:1", false, "", ""},
                                           SplitCase{"StrayClosingBracket", "a]:1", false, "", ""},
                                           SplitCase{"SocketPath", "/tmp/mysql.sock", false, "", ""}),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql::net
