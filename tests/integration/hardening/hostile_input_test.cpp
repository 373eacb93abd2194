// The whole program against a hostile server and odd settings: server text on standard error stays
// on its line and carries no control sequence; a setting holding a NUL byte is refused before any
// connection is made.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {
namespace {

using namespace std::chrono_literals;

// A server line that would read as a second fatal report, and sequences that would clear the
// screen, set the window title and (as a C1 control in UTF-8) start a control sequence.
const std::string kForged =
    "denied\n2030/01/01 00:00:00 forged line\x1b[2J\x1b]0;title\x07\xC2\x9B"
    "2J";
const std::string kForgedEscaped =
    "denied\\n2030/01/01 00:00:00 forged line\\x1b[2J\\x1b]0;title\\a\\u009b2J";

bool isDiagnosticLine(std::string_view line) {
  return line.substr(0, 8) == "[mysql] " && StartsWithStamp(line.substr(8));
}

std::string configFor(const TestServer& server) {
  return R"({"User":"cards","Passwd":"secret","Net":"tcp","Addr":")" + server.address() +
         R"(","DBName":"cards","AllowNativePasswords":true})";
}

ProgramResult runAgainst(const TestServer& server) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, configFor(server));
  RunOptions options;
  options.environment = {"TZ=UTC"};
  options.timeLimit = 30s;
  return RunCardroll(dir, options);
}

struct HostileTextCase {
  const char* name;
  ServerScript script;
  size_t diagnostics;    // client diagnostic lines before the last line
  std::string lastLine;  // after the time stamp (and "[mysql] ", stamp and position for a diagnostic)
  bool listed;           // exit 0 and the last line is a diagnostic line
};

void PrintTo(const HostileTextCase& c, std::ostream* os) { *os << c.name; }

HostileTextCase loginError() {
  ServerScript script;
  script.account.loginError = ErrPacket{1045, "28000", kForged};
  return {"LoginError", script, 0, "Error 1045 (28000): " + kForgedEscaped, false};
}

HostileTextCase greetingError() {
  ServerScript script;
  script.greeting.error = ErrPacket{1040, "", kForged};
  return {"GreetingError", script, 0, "Error 1040: " + kForgedEscaped, false};
}

HostileTextCase sqlState() {
  ServerScript script;
  script.account.loginError = ErrPacket{1045, "\x1b[2J\n", "denied"};
  return {"SqlState", script, 0, "Error 1045 (\\x1b[2J\\n): denied", false};
}

HostileTextCase localFileName() {
  ServerScript script;
  script.cardQuery.localFile = "/tmp/" + kForged;
  return {"LocalFileName", script, 0, "local file '/tmp/" + kForgedEscaped + "' is not registered", false};
}

HostileTextCase methodName() {
  ServerScript script;
  script.greeting.authMethod = kForged;
  script.account.method = "mysql_native_password";
  return {"MethodName", script, 1,
          "could not use requested auth plugin '" + kForgedEscaped +
              "': this authentication plugin is not supported",
          true};
}

class HostileTextTest : public ::testing::TestWithParam<HostileTextCase> {};

TEST_P(HostileTextTest, StaysOnItsLineWithoutControlBytes) {
  const HostileTextCase& c = GetParam();
  auto server = TestServer::Start(c.script);
  ProgramResult run = runAgainst(*server);

  EXPECT_TRUE(run.ExitedWith(c.listed ? 0 : 1)) << run.Describe() << "\n" << run.err;
  std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_EQ(lines.size(), c.diagnostics + 1) << run.err;
  for (size_t i = 0; i < c.diagnostics; ++i) {
    EXPECT_TRUE(isDiagnosticLine(lines[i])) << lines[i];
  }
  const std::string& last = lines.back();
  if (c.listed) {
    ASSERT_TRUE(isDiagnosticLine(last)) << last;
    EXPECT_EQ(last.substr(last.find(": ") + 2), c.lastLine);
  } else {
    ASSERT_TRUE(StartsWithStamp(last)) << last;
    EXPECT_EQ(last.substr(20), c.lastLine);
  }
  for (char c1 : run.err) {
    auto byte = static_cast<unsigned char>(c1);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F && byte != 0xC2)) << "byte " << int{byte};
  }
}

INSTANTIATE_TEST_SUITE_P(Server, HostileTextTest,
                         ::testing::Values(loginError(), greetingError(), sqlState(), localFileName(),
                                           methodName()),
                         cardroll::testing::NameAfterCase());

// The packets of the login are small: a greeting longer than one frame breaks the connection at
// the second frame's header, neither joined nor waited for (its bytes never come).
TEST(OversizedGreetingTest, FailsAsABrokenPacketWithoutWaitingForTheRest) {
  ServerScript script;
  script.greeting.beyondOneFrame = true;
  auto server = TestServer::Start(script);
  ProgramResult run = runAgainst(*server);

  EXPECT_TRUE(run.ExitedWith(1)) << run.Describe() << "\n" << run.err;
  std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_EQ(lines.size(), 4u) << run.err;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(isDiagnosticLine(lines[i])) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(": packet from the server larger than 16 MiB - 1 during the login"))
        << lines[i];
  }
  EXPECT_EQ(lines[3].substr(20), "driver: bad connection");
  EXPECT_EQ(server->ConnectionCount(), 3u);
}

struct NulCase {
  const char* name;
  std::string head;  // JSON members; ADDR and SOCKET stand for the server's address and socket
  std::string setting;
};

// With the NUL the server would have seen database "cards" and method mysql_clear_password, user
// "cards" with "admin" spilling into the next field, or been dialled at 127.0.0.1.
TEST(NulSettingTest, IsRefusedBeforeAnyConnection) {
  const NulCase cases[] = {
      {"DBName",
       R"("User":"cards","Passwd":"secret","Addr":"ADDR","DBName":"cards\u0000mysql_clear_password")",
       "dbname"},
      {"User", R"("User":"cards\u0000admin","Passwd":"secret","Addr":"ADDR")", "user"},
      {"Passwd", R"("User":"cards","Passwd":"secret\u0000more","Addr":"ADDR")", "passwd"},
      {"Addr", R"("User":"cards","Passwd":"secret","Addr":"127.0.0.1\u0000.elsewhere.example:PORT")", "addr"},
      {"SocketPath", R"("User":"cards","Passwd":"secret","Net":"unix","Addr":"SOCKET\u0000.old")", "addr"},
  };
  std::string socket = MakeTempDir() + "/mysqld.sock";
  auto tcp = TestServer::Start();
  auto unix = TestServer::StartUnix({}, socket);
  for (const NulCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string config = "{" + std::string(c.head) + R"(,"AllowNativePasswords":true})";
    config.insert(1, R"("Net":"tcp",)");  // a later "Net" wins
    for (auto [key, value] : {std::pair<std::string, std::string>{"ADDR", tcp->address()},
                              {"PORT", std::to_string(tcp->port())},
                              {"SOCKET", socket}}) {
      if (size_t at = config.find(key); at != std::string::npos) config.replace(at, key.size(), value);
    }
    std::string dir = MakeTempDir();
    WriteConfig(dir, config);
    ProgramResult run = RunCardroll(dir);
    EXPECT_TRUE(run.ExitedWith(1)) << run.Describe();
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = SplitLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    ASSERT_TRUE(StartsWithStamp(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(20), "invalid DSN: " + c.setting + " contains a NUL byte");
  }
  EXPECT_EQ(tcp->ConnectionCount(), 0u);
  EXPECT_EQ(unix->ConnectionCount(), 0u);
}

}  // namespace
}  // namespace cardroll::testing
