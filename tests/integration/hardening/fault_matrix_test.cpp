// The whole program against a server that breaks the conversation at every packet boundary and in
// the middle of every packet it sends: each cut must end in exactly one outcome, fast, with no
// name printed after a fatal report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::Fault;
using cardroll::testing::NameResult;
using cardroll::testing::ProgramResult;
using cardroll::testing::RunOptions;
using cardroll::testing::ServerScript;
using cardroll::testing::SplitLines;
using cardroll::testing::StartsWithStamp;
using cardroll::testing::TestServer;
using namespace std::chrono_literals;

// Far above what a cut takes even on a loaded machine, so that a run waiting it out stands out.
constexpr auto kReadTimeout = 10s;
const std::vector<std::string> kNames = {"Lightning Bolt", "Counterspell", "Dark Ritual"};

enum class Outcome {
  kBadConnectionThrice,  // the greeting never arrived whole: three connections, "driver: bad connection"
  kInvalidConnection,    // broken after the greeting: one connection, "invalid connection"
  kListed,               // the conversation was complete: every name, exit 0
};

struct Cut {
  std::string where;
  Fault::Kind kind;
  int packet;
  Outcome outcome;
};

struct Login {
  std::string name;
  std::string method;
  bool cached;
  bool allowNative;
  std::vector<Cut> cuts;
};

void PrintTo(const Login& login, std::ostream* out) { *out << login.name; }

using K = Fault::Kind;
constexpr auto kBad = Outcome::kBadConnectionThrice;
constexpr auto kInvalid = Outcome::kInvalidConnection;

// Two cuts of a server packet: inside it, then right after it.
void addServerPacket(std::vector<Cut>& cuts, int packet, const std::string& inside, const std::string& after,
                     Outcome afterOutcome = kInvalid) {
  cuts.push_back({inside, K::InServerPacket, packet, kInvalid});
  cuts.push_back({after, K::AfterServerPacket, packet, afterOutcome});
}

// Every cut after the login OK, which each login shares: the packet-limit query and its result
// (count, column, EOF, row, EOF), the ping and its OK, the card query and its result (count,
// column, EOF, three rows, EOF), numbered from the first server and client packets after the login.
std::vector<Cut> cardResultCuts(int firstServerPacket, int firstClientPacket) {
  int server = firstServerPacket;
  int client = firstClientPacket;
  std::vector<Cut> cuts;
  cuts.push_back({"after the packet-limit query", K::AfterClientPacket, client++, kInvalid});
  for (const std::string part : {"column count", "column", "head EOF", "row"}) {
    addServerPacket(cuts, server++, "inside the packet-limit " + part, "after the packet-limit " + part);
  }
  addServerPacket(cuts, server++, "inside the packet-limit closing EOF", "after the packet-limit result");
  cuts.push_back({"after the ping", K::AfterClientPacket, client++, kInvalid});
  addServerPacket(cuts, server++, "inside the ping OK", "after the ping OK");
  cuts.push_back({"after the card query", K::AfterClientPacket, client++, kInvalid});
  for (const std::string part :
       {"column count", "column definition", "head EOF", "first row", "second row"}) {
    addServerPacket(cuts, server++, "inside the " + part, "after the " + part);
  }
  addServerPacket(cuts, server++, "inside the third row", "before the closing EOF");
  addServerPacket(cuts, server++, "inside the closing EOF", "after the closing EOF", Outcome::kListed);
  return cuts;
}

// The login's own cuts, then the shared tail.
std::vector<Cut> withCardResultCuts(std::vector<Cut> loginCuts, int firstServerPacket,
                                    int firstClientPacket) {
  std::vector<Cut> tail = cardResultCuts(firstServerPacket, firstClientPacket);
  loginCuts.insert(loginCuts.end(), tail.begin(), tail.end());
  return loginCuts;
}

// Server packets of caching_sha2_password full authentication over RSA: greeting, 01 04, 01 + key,
// OK, then the shared tail from server packet 5. Client packets: handshake response, 02, encrypted
// password, then the shared tail from client packet 4.
const Login kFullAuth{
    "caching_sha2 full authentication",
    "caching_sha2_password",
    false,
    false,
    withCardResultCuts(
        {
            {"before the greeting", K::InServerPacket, 1, kBad},  // half a greeting
            {"after the greeting", K::AfterServerPacket, 1, kInvalid},
            {"after the handshake response", K::AfterClientPacket, 1, kInvalid},
            {"inside the full-authentication request", K::InServerPacket, 2, kInvalid},
            {"after the full-authentication request", K::AfterServerPacket, 2, kInvalid},
            {"after the key request", K::AfterClientPacket, 2, kInvalid},
            {"inside the public key", K::InServerPacket, 3, kInvalid},
            {"after the public key", K::AfterServerPacket, 3, kInvalid},
            {"after the encrypted password", K::AfterClientPacket, 3, kInvalid},
            {"inside the login OK", K::InServerPacket, 4, kInvalid},
            {"after the login OK", K::AfterServerPacket, 4, kInvalid},
        },
        5, 4),
};

// mysql_native_password named in the greeting: greeting, OK, then the shared tail from server
// packet 3. Client packets: handshake response, then the shared tail from client packet 2.
const Login kNative{
    "mysql_native_password",
    "mysql_native_password",
    true,
    true,
    withCardResultCuts(
        {
            {"before the greeting", K::InServerPacket, 1, kBad},
            {"after the greeting", K::AfterServerPacket, 1, kInvalid},
            {"after the handshake response", K::AfterClientPacket, 1, kInvalid},
            {"inside the login OK", K::InServerPacket, 2, kInvalid},
            {"after the login OK", K::AfterServerPacket, 2, kInvalid},
        },
        3, 2),
};

// "[mysql] <timestamp> <file>.cpp:<line>: <message>".
bool isDiagnosticLine(std::string_view line) {
  constexpr std::string_view kPrefix = "[mysql] ";
  if (line.substr(0, kPrefix.size()) != kPrefix || !StartsWithStamp(line.substr(kPrefix.size())))
    return false;
  std::string_view rest = line.substr(kPrefix.size() + 20);
  size_t cpp = rest.find(".cpp:");
  size_t colon = rest.find(": ");
  if (cpp == std::string_view::npos || cpp == 0 || colon == std::string_view::npos || colon <= cpp + 5)
    return false;
  std::string_view lineNumber = rest.substr(cpp + 5, colon - cpp - 5);
  return lineNumber.find_first_not_of("0123456789") == std::string_view::npos && colon + 2 < rest.size();
}

// The message of a fatal report line, or "" when the line is none.
std::string fatalMessage(std::string_view line) {
  return StartsWithStamp(line) && line.size() > 20 ? std::string(line.substr(20)) : std::string();
}

std::string configFor(const TestServer& server, const Login& login) {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(kReadTimeout).count();
  return R"({"User":"cards","Passwd":"fault-matrix-pw","Net":"tcp","Addr":")" + server.address() +
         R"(","DBName":"cards","ReadTimeout":)" + std::to_string(nanoseconds) + R"(,"WriteTimeout":)" +
         std::to_string(nanoseconds) + (login.allowNative ? R"(,"AllowNativePasswords":true})" : "}");
}

ServerScript scriptFor(const Login& login, const Cut& cut) {
  ServerScript script;
  script.greeting.authMethod = login.method;
  script.account.method = login.method;
  script.account.password = "fault-matrix-pw";
  script.account.cached = login.cached;
  std::vector<cardroll::testing::Cell> names(kNames.begin(), kNames.end());
  script.cardQuery.result = NameResult(names);
  script.faults = {Fault{cut.kind, cut.packet, cardroll::testing::Connections::All()}};
  return script;
}

// A failed run: stderr is diagnostic lines, then the fatal report with `message` as its last line.
void expectReport(const ProgramResult& run, const std::string& message, size_t diagnostics) {
  EXPECT_TRUE(run.ExitedWith(1)) << run.Describe();
  EXPECT_EQ(run.out, "") << "a name was printed after a fatal report";
  std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(fatalMessage(lines.back()), message) << run.err;
  ASSERT_EQ(lines.size(), diagnostics + 1) << run.err;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(isDiagnosticLine(lines[i])) << lines[i];
  }
}

void expectOutcome(const Login& login, const Cut& cut) {
  SCOPED_TRACE(login.name + ", cut " + cut.where);
  auto server = TestServer::Start(scriptFor(login, cut));
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, configFor(*server, login));
  RunOptions options;
  options.timeLimit = 60s;
  auto started = std::chrono::steady_clock::now();
  ProgramResult run = cardroll::testing::RunCardroll(dir, options);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_LT(took, kReadTimeout) << "a cut connection was waited on";
  switch (cut.outcome) {
    case Outcome::kBadConnectionThrice:
      expectReport(run, "driver: bad connection", 3);
      EXPECT_EQ(server->ConnectionCount(), 3u);
      break;
    case Outcome::kInvalidConnection:
      expectReport(run, "invalid connection", 1);
      EXPECT_EQ(server->ConnectionCount(), 1u);
      break;
    case Outcome::kListed:
      EXPECT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << run.err;
      EXPECT_EQ(run.out, "Lightning Bolt\nCounterspell\nDark Ritual\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(server->ConnectionCount(), 1u);
      break;
  }
}

class FaultMatrix : public ::testing::TestWithParam<Login> {};

TEST_P(FaultMatrix, EveryCutEndsInItsOneOutcome) {
  for (const Cut& cut : GetParam().cuts) {
    expectOutcome(GetParam(), cut);
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, FaultMatrix, ::testing::Values(kFullAuth, kNative), [](const auto& info) {
  return info.index == 0 ? "FullAuthentication" : "NativePassword";
});

// A server that closes every connection at once: each of the three attempts leaves a diagnostic line.
TEST(FaultMatrixGreeting, ClosedBeforeTheGreetingIsTriedThreeTimes) {
  ServerScript script;
  script.greeting.closeAtOnce = cardroll::testing::Connections::All();
  auto server = TestServer::Start(script);
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, configFor(*server, kFullAuth));
  RunOptions options;
  options.timeLimit = 60s;
  ProgramResult run = cardroll::testing::RunCardroll(dir, options);
  expectReport(run, "driver: bad connection", 3);
  EXPECT_EQ(server->ConnectionCount(), 3u);
}

// Only the first connection breaks before its greeting: the second attempt logs in and lists.
TEST(FaultMatrixGreeting, OneBrokenGreetingIsRetriedOnANewConnection) {
  ServerScript script = scriptFor(kFullAuth, {"first greeting", K::InServerPacket, 1, kBad});
  script.faults[0].connections = cardroll::testing::Connections::First(1);
  auto server = TestServer::Start(script);
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, configFor(*server, kFullAuth));
  RunOptions options;
  options.timeLimit = 60s;
  ProgramResult run = cardroll::testing::RunCardroll(dir, options);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << run.err;
  EXPECT_EQ(run.out, "Lightning Bolt\nCounterspell\nDark Ritual\n");
  std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_TRUE(isDiagnosticLine(lines[0])) << lines[0];
  EXPECT_EQ(server->ConnectionCount(), 2u);
}

// A server that stops answering in the middle of the rows: the read time-out breaks the connection,
// the failure is reported, and the wait is bounded by ReadTimeout.
TEST(FaultMatrixStall, SilentServerIsGivenUpAfterTheReadTimeout) {
  ServerScript script = scriptFor(kNative, {"stall", K::AfterServerPacket, 1000, kInvalid});
  script.cardQuery.stallAfterRows = 1;
  auto server = TestServer::Start(script);
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, R"({"User":"cards","Passwd":"fault-matrix-pw","Net":"tcp","Addr":")" +
                                          server->address() +
                                          R"(","AllowNativePasswords":true,"ReadTimeout":400000000})");
  RunOptions options;
  options.timeLimit = 30s;
  auto started = std::chrono::steady_clock::now();
  ProgramResult run = cardroll::testing::RunCardroll(dir, options);
  auto took = std::chrono::steady_clock::now() - started;
  expectReport(run, "invalid connection", 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("i/o timeout"));
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 10s);
}

}  // namespace
