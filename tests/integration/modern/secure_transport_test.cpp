// require_secure_transport=ON, which a test cannot switch on the shared servers without failing every
// plain-text login beside it: a server of its own for each release, the setting on, plain TCP
// refused with the server's error, TLS and the socket admitted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/modern/modern_servers.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

// A set $CARDROLL_ROOT_FIXTURE wins over the script in the source tree, and the same choice is
// made for start and stop.
std::string fixtureScript() {
  const char* script = std::getenv("CARDROLL_ROOT_FIXTURE");
  return script != nullptr ? script : CARDROLL_SOURCE_DIR "/tests/support/root_server_fixture";
}

// A server started for one test and stopped when it ends.
class OwnServer {
 public:
  // The server is up, and server() filled in, once the constructor returns; a start that exits
  // with anything but 0 throws with the script's error output, which fails the test.
  OwnServer(const std::string& kind, const std::string& seedName) : dir_(MakeTempDir() + "/fixture") {
    RunOptions options = ReferenceClientOptions();
    options.environment.push_back("CARDROLL_FIXTURE_OWNER=" + std::to_string(::getpid()));
    options.timeLimit = std::chrono::minutes(5);
    std::string support = CARDROLL_SOURCE_DIR "/tests/support/";
    // Kind "mysql-9.7" with seed "mysql" passes mysql_root_fixture.sql first and the file for the
    // setting second.
    ProgramResult started =
        RunProgram({fixtureScript(), "start", kind, dir_, support + seedName + "_root_fixture.sql",
                    support + "require_secure_transport.sql"},
                   options);
    if (!started.ExitedWith(0)) throw std::runtime_error("fixture did not start: " + started.err);
    server_ = ReadRootServer(dir_);
  }
  // The result of the stop is dropped, so a failing stop does not change the test's verdict.
  ~OwnServer() {
    RunOptions options = ReferenceClientOptions();
    RunProgram({fixtureScript(), "stop", dir_}, options);
  }
  // A copy would run "stop" a second time on the same directory.
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  const RootServer& server() const { return server_; }

 private:
  std::string dir_;
  RootServer server_;
};

struct SecureTransportCase {
  const char* name;
  Server server;
  std::string kind;
  std::string seed;
  std::string refusal;  // the server's error for plain TCP
};

// GoogleTest finds this by argument-dependent lookup and prints the short name for the parameter
// instead of a dump of its bytes.
void PrintTo(const SecureTransportCase& c, std::ostream* os) { *os << c.name; }

class SecureTransportTest : public ::testing::TestWithParam<SecureTransportCase> {};

TEST_P(SecureTransportTest, PlainTcpIsRefusedTlsAndTheSocketAreNot) {
  const SecureTransportCase& c = GetParam();
  // Comes before OwnServer, so that a skipped case does not spend time starting a server.
  SKIP_WITHOUT_SERVER(c.server);
  OwnServer own(c.kind, c.seed);
  // The JSON object is left open after its last comma; each run below adds its transport members
  // and the closing brace.
  const std::string account = R"({"User": "sha2_user", "Passwd": "sha2-secret", "DBName": "cards",)"
                              R"( "AllowNativePasswords": true, )";
  struct Run {
    const char* what;
    std::string config;
    bool refused;
  };
  // Account and server are the same in all three, so a difference in outcome comes from the
  // transport alone.
  const Run runs[] = {
      {"plain TCP", account + R"("Net": "tcp", "Addr": "TCP"})", true},
      {"TLS", account + R"("Net": "tcp", "Addr": "TCP", "TLSConfig": "true"})", false},
      {"the socket", account + R"("Net": "unix", "Addr": "SOCKET"})", false},
  };
  for (const Run& run : runs) {
    ProgramResult result = RunAgainst(own.server(), run.config, Trust::kTestCa);
    EXPECT_EQ(result.out, run.refused ? "" : kCards) << run.what;
    EXPECT_TRUE(result.ExitedWith(run.refused ? 1 : 0)) << run.what << ": " << result.Describe() << "\n"
                                                        << result.err;
    // A refused run must report the refusal and nothing else; an admitted one must report nothing.
    EXPECT_EQ(Messages(result.err),
              run.refused ? std::vector<std::string>{c.refusal} : std::vector<std::string>{})
        << run.what;
  }
}

// Both releases answer with number 3159 but differ in SQLSTATE, HY000 against 08004, so each case
// carries its whole text.
INSTANTIATE_TEST_SUITE_P(
    Servers, SecureTransportTest,
    ::testing::Values(
        SecureTransportCase{"MySQL", Server::kMySql, "mysql-9.7", "mysql",
                            "Error 3159 (HY000): Connections using insecure transport are prohibited "
                            "while --require_secure_transport=ON."},
        SecureTransportCase{"MariaDB", Server::kMariaDb, "mariadb-11.8", "mariadb",
                            "Error 3159 (08004): Connections using insecure transport are prohibited "
                            "while --require_secure_transport=ON."}),
    NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
