// A server that closes its end while TLS is on the way: every write into the closed socket must
// fail as a write, never kill the program by SIGPIPE, and a unix socket must end as TCP does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::Connections;
using cardroll::testing::Fault;
using cardroll::testing::NameResult;
using cardroll::testing::ProgramResult;
using cardroll::testing::ServerScript;
using cardroll::testing::SplitLines;
using cardroll::testing::StartsWithStamp;
using cardroll::testing::TestServer;

const std::vector<std::string> kNames = {"Lightning Bolt", "Counterspell"};

struct ClosingCase {
  std::string name;
  std::function<void(ServerScript&)> script;
  std::string members;  // further members of config.json
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

// How the run ended, with the server's address in place of itself and no time stamp, so that
// the two networks compare: exit status, standard output and the fatal report. (Diagnostic lines
// may differ: a quit written into a closed unix socket fails, where TCP still takes it.)
std::string describeEnding(const ProgramResult& result, const std::string& address) {
  std::string text = result.Describe() + "\nout: " + result.out;
  for (std::string line : SplitLines(result.err)) {
    if (!StartsWithStamp(line)) continue;
    for (size_t at = line.find(address); at != std::string::npos; at = line.find(address)) {
      line.replace(at, address.size(), "SERVER");
    }
    text += "\nfatal: " + line.substr(20);
  }
  return text;
}

ProgramResult runAgainst(const TestServer& server, const std::string& network, const std::string& members) {
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(
      dir, R"({"User":"cards","Passwd":"secret","Net":")" + network + R"(","Addr":")" + server.address() +
               R"(","DBName":"cards","TLSConfig":"skip-verify","ReadTimeout":10000000000)" + members + "}");
  return cardroll::testing::RunCardroll(dir);
}

// A unix socket cannot send its last answer and its end in one piece, as the corked TCP socket
// does, so a program that runs straight on may meet the end only after its liveness check: it then
// takes one connection fewer than its twin. Such a run is tried again; every run must still end
// by itself, never by a signal.
constexpr int kUnixAttempts = 20;

class ClosedSocketTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosedSocketTest, AUnixSocketEndsAsItsTcpTwin) {
  ServerScript script;
  script.tls = true;
  script.cardQuery.result = NameResult({kNames[0], kNames[1]});
  GetParam().script(script);

  auto tcp = TestServer::Start(script);
  ProgramResult overTcp = runAgainst(*tcp, "tcp", GetParam().members);
  EXPECT_TRUE(overTcp.exited) << overTcp.Describe();
  ASSERT_TRUE(tcp->WaitForIdle());
  for (int attempt = 1;; ++attempt) {
    auto unix = TestServer::StartUnix(script, cardroll::testing::MakeTempDir() + "/test.sock");
    ProgramResult overUnix = runAgainst(*unix, "unix", GetParam().members);
    ASSERT_TRUE(overUnix.exited) << overUnix.Describe() << "\n" << overUnix.err;
    ASSERT_TRUE(unix->WaitForIdle());
    if (unix->ConnectionCount() == tcp->ConnectionCount() || attempt == kUnixAttempts) {
      EXPECT_EQ(describeEnding(overUnix, unix->address()), describeEnding(overTcp, tcp->address()))
          << "attempt " << attempt;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedSocketTest,
    ::testing::Values(
        // The client's hello meets a closed socket.
        ClosingCase{"closed_after_the_ssl_request",
                    [](ServerScript& script) {
                      script.faults = {Fault{Fault::Kind::AfterClientPacket, 1, Connections::All()}};
                    },
                    ""},
        // The liveness check finds the idle connection closed, and the client's quit to it goes
        // through TLS into the closed socket before a new connection runs the query.
        ClosingCase{"idle_connection_closed_after_the_ping",
                    [](ServerScript& script) { script.closeAfterPing = Connections::Only({0}); },
                    R"(,"CheckConnLiveness":true)"}),
    cardroll::testing::NameAfterCase());

}  // namespace
