// The listing byte for byte against the server's own client, on names that any escaping, decoding or
// length mistake would change: accents, CJK, emoji, a tab, a line feed, backslashes, an empty name
// and one of 16,000 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/modern/modern_servers.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

struct OwnClientCase {
  const char* name;
  Server server;
  bool socket;  // else TCP
};

void PrintTo(const OwnClientCase& c, std::ostream* os) { *os << c.name; }

class OwnClientTest : public ::testing::TestWithParam<OwnClientCase> {};

TEST_P(OwnClientTest, ListsTheSameBytes) {
  const OwnClientCase& c = GetParam();
  SKIP_WITHOUT_SERVER(c.server);
  const RootServer& server = ServerOf(c.server);
  std::vector<std::string> arguments = {"--protocol=socket", "--socket=/mnt/mysql.sock"};
  if (!c.socket) arguments = {"--protocol=tcp", "--host=127.0.0.1", "--port=" + std::to_string(server.port)};
  arguments.insert(
      arguments.end(),
      {"--user=sha2_user", "--password=sha2-secret", "--ssl-ca=/srv/certs/ca.pem", "-N", "-B", "--raw",
       "--default-character-set=utf8mb4", "--database=cards_names", "-e", "SELECT Name FROM CardPrinting"});
  ProgramResult reference = RunServerClient(server, arguments);
  ASSERT_TRUE(reference.ExitedWith(0)) << reference.Describe() << "\n" << reference.err;
  // The comparison means something only if the client passed the long name and the line feed whole.
  std::string longName;
  for (int i = 0; i < 16000; ++i) longName += "\xCE\xA9";
  ASSERT_NE(reference.out.find("\n" + longName + "\n"), std::string::npos);
  ASSERT_NE(reference.out.find("Time\nWalk\n"), std::string::npos);

  std::string config =
      c.socket ? R"({"User": "sha2_user", "Passwd": "sha2-secret", "Net": "unix", "Addr": "SOCKET",)"
               : R"({"User": "sha2_user", "Passwd": "sha2-secret", "Net": "tcp", "Addr": "TCP",)";
  config += R"( "DBName": "cards_names", "AllowNativePasswords": true})";
  ProgramResult run = RunAgainst(server, config, Trust::kSystem);
  ASSERT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == reference.out) << "cardroll and the server's client differ: " << run.out.size()
                                        << " and " << reference.out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Servers, OwnClientTest,
                         ::testing::Values(OwnClientCase{"MySQL over TCP", Server::kMySql, false},
                                           OwnClientCase{"MySQL over the socket", Server::kMySql, true},
                                           OwnClientCase{"MariaDB over TCP", Server::kMariaDb, false},
                                           OwnClientCase{"MariaDB over the socket", Server::kMariaDb, true}),
                         NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
