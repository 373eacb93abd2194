// Reaching the server and reading its greeting: which breaks are tried again, which end the
// verification at once, and the time limits on dialling and reading.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/test_names.h"
#include "tests/support/test_server.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace cardroll::testing {
namespace {

using namespace std::chrono_literals;

// Breaks or refuses a connection at successive points, from the dial through the greeting and the
// login to the ping, and checks the error text, the number of connections and the log. A break or
// a silence before the greeting is complete is tried again, up to three connections in all; a
// refusal or a later break ends the ping after one. The scripted test server supplies the faults,
// while a bare peer plays fixed steps where silence or exact packets are needed. The ping is what
// connects, so counts and records are read only after it.
std::string dsnFor(const std::string& address, const std::string& params = "") {
  return "cards:secret@tcp(" + address + ")/cards" + (params.empty() ? "" : "?" + params);
}

struct BrokenGreetingCase {
  const char* name;
  ServerScript script;
  std::string expectedError;  // empty: the ping succeeds
  // Counts the successful connection too: two closed and a third that serves make 3.
  size_t expectedConnections;
  // One line for each broken connection, so the same row expects 2 here. No line is written for
  // the attempt that succeeds.
  size_t expectedEofLines;
};

void PrintTo(const BrokenGreetingCase& c, std::ostream* os) { *os << c.name; }

// The client sees the connection end before any greeting. The argument picks the connections
// concerned, so First(2) leaves the third to be served normally.
ServerScript closingAtOnce(Connections which) {
  ServerScript script;
  script.greeting.closeAtOnce = which;
  return script;
}

// The greeting is the server's first packet, so a fault in packet 1 leaves the client with only
// part of it. That has to count as a broken connection just like no greeting at all, not as a
// malformed packet.
ServerScript cutInGreeting(Connections which) {
  ServerScript script;
  script.faults.push_back({Fault::Kind::InServerPacket, 1, which});
  return script;
}

class BrokenGreetingTest : public ::testing::TestWithParam<BrokenGreetingCase> {};

TEST_P(BrokenGreetingTest, IsTriedAgainUpToThreeTimes) {
  const BrokenGreetingCase& c = GetParam();
  auto server = TestServer::Start(c.script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(server->address()), logger);

  EXPECT_EQ(PingFailure(handle), c.expectedError);
  EXPECT_EQ(server->ConnectionCount(), c.expectedConnections);
  EXPECT_EQ(logger->CountContaining("unexpected EOF"), c.expectedEofLines);
  // Together with the line before, this shows that nothing but the EOF lines was logged.
  EXPECT_EQ(logger->messages().size(), c.expectedEofLines) << ::testing::PrintToString(logger->messages());
}

// The general "bad connection" error appears only when all three attempts have failed; a single
// good greeting makes the ping succeed, and the earlier breaks survive only in the log.
INSTANTIATE_TEST_SUITE_P(
    Greeting, BrokenGreetingTest,
    ::testing::Values(
        BrokenGreetingCase{"EveryConnectionClosedAtOnce", closingAtOnce(Connections::All()),
                           "driver: bad connection", 3, 3},
        BrokenGreetingCase{"FirstClosedSecondServes", closingAtOnce(Connections::First(1)), "", 2, 1},
        BrokenGreetingCase{"TwoClosedThirdServes", closingAtOnce(Connections::First(2)), "", 3, 2},
        BrokenGreetingCase{"EveryGreetingCutInHalf", cutInGreeting(Connections::All()),
                           "driver: bad connection", 3, 3}),
    cardroll::testing::NameAfterCase());

struct RefusedGreetingCase {
  const char* name;
  // Only the greeting varies; the test puts it into an otherwise default script.
  GreetingScript greeting;
  std::string expectedError;
};

void PrintTo(const RefusedGreetingCase& c, std::ostream* os) { *os << c.name; }

GreetingScript withVersion(uint8_t version) {
  GreetingScript greeting;
  greeting.protocolVersion = version;
  return greeting;
}

// Clears the single bit 0x200, the flag for protocol 4.1, and keeps the other default
// capabilities, so the refusal can have no other cause.
GreetingScript withoutProtocol41() {
  GreetingScript greeting;
  greeting.capabilities = DefaultServerCapabilities(false) & ~uint32_t{0x200};
  return greeting;
}

// The server answers the connection with an error in place of a greeting. An empty state has to
// drop the parentheses from the text as well: "Error 1040: Too many connections".
GreetingScript withError(std::string sqlState) {
  GreetingScript greeting;
  greeting.error = ErrPacket{1040, std::move(sqlState), "Too many connections"};
  return greeting;
}

class RefusedGreetingTest : public ::testing::TestWithParam<RefusedGreetingCase> {};

// The server did answer here, so another attempt would meet the same refusal: the reason has to
// come back unchanged, after one connection.
TEST_P(RefusedGreetingTest, EndsTheVerificationAfterOneAttempt) {
  ServerScript script;
  script.greeting = GetParam().greeting;
  auto server = TestServer::Start(script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(server->address()), logger);

  EXPECT_EQ(PingFailure(handle), GetParam().expectedError);
  EXPECT_EQ(server->ConnectionCount(), 1u);
  // The record is complete only when the server has finished with the connection; the check below
  // would otherwise pass merely because it came too early.
  ASSERT_TRUE(server->WaitForIdle());
  // The client has to leave without answering, so neither user name nor password is sent to a
  // server it cannot work with.
  EXPECT_FALSE(server->Connection(0).handshakeReceived);
}

INSTANTIATE_TEST_SUITE_P(
    Greeting, RefusedGreetingTest,
    ::testing::Values(RefusedGreetingCase{"ProtocolVersion9", withVersion(9),
                                          "unsupported protocol version 9. Version 10 or higher is required"},
                      RefusedGreetingCase{"ProtocolVersion0", withVersion(0),
                                          "unsupported protocol version 0. Version 10 or higher is required"},
                      RefusedGreetingCase{"NoProtocol41", withoutProtocol41(),
                                          "MySQL server does not support required protocol 41+"},
                      RefusedGreetingCase{"ErrorWithSqlState", withError("08004"),
                                          "Error 1040 (08004): Too many connections"},
                      RefusedGreetingCase{"ErrorWithoutSqlState", withError(""),
                                          "Error 1040: Too many connections"}),
    cardroll::testing::NameAfterCase());

struct LaterBreakCase {
  const char* name;
  // The number counts packets from the side named in the kind, starting at 1: server packet 1 is
  // the greeting, client packet 1 the handshake response, and server packet 3 the OK that ends the
  // login.
  Fault fault;
  std::string params;
};

void PrintTo(const LaterBreakCase& c, std::ostream* os) { *os << c.name; }

class LaterBreakTest : public ::testing::TestWithParam<LaterBreakCase> {};

// Once the greeting has arrived the server has seen us: no second attempt.
TEST_P(LaterBreakTest, GivesInvalidConnectionWithoutRetry) {
  ServerScript script;
  script.faults.push_back(GetParam().fault);
  auto server = TestServer::Start(script);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(server->address(), GetParam().params), logger);

  // The text differs from the "driver: bad connection" of the earlier breaks, and that difference
  // tells whether the attempt was one that could be repeated.
  EXPECT_EQ(PingFailure(handle), "invalid connection");
  EXPECT_EQ(server->ConnectionCount(), 1u);
  // Only a lower bound: the break must leave a trace in the log, but its wording and the number of
  // lines are left open.
  EXPECT_GE(logger->messages().size(), 1u);
}

// In the last row the login itself succeeds. The limit of 0 makes the client ask the server for
// its own, and the connection is gone by then, so the failure still falls within connecting.
INSTANTIATE_TEST_SUITE_P(
    Login, LaterBreakTest,
    ::testing::Values(LaterBreakCase{"AfterGreeting", {Fault::Kind::AfterServerPacket, 1}, ""},
                      LaterBreakCase{"AfterHandshakeResponse", {Fault::Kind::AfterClientPacket, 1}, ""},
                      LaterBreakCase{"InLoginOk", {Fault::Kind::InServerPacket, 3}, ""},
                      LaterBreakCase{"AfterLoginBeforePacketLimit",
                                     {Fault::Kind::AfterServerPacket, 3},
                                     "maxAllowedPacket=0"}),
    cardroll::testing::NameAfterCase());

// A read that runs out of time: before the greeting it is tried again, after it the attempt ends.
struct ReadTimeoutCase {
  const char* name;
  std::vector<PeerStep> steps;
  std::string failure;
  // Proves that the client really waited. Three reads of 200 ms make 600 ms against a bound of
  // 550, and one read makes 200 against 180, which leaves a little room for timer inaccuracy.
  std::chrono::milliseconds atLeast;
  // Far above the expected time, so a slow machine does not fail the test while a read without a
  // limit still does.
  std::chrono::milliseconds below;
  // Used twice: as the number of accepted connections and as the number of timeout lines, since
  // each attempt logs one.
  size_t attempts;
};

class LoginReadTimeoutTest : public ::testing::TestWithParam<ReadTimeoutCase> {};

TEST_P(LoginReadTimeoutTest, EndsWithinTheTimeLimits) {
  const ReadTimeoutCase& c = GetParam();
  BarePeer peer(c.steps);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(peer.address(), "readTimeout=200ms"), logger);

  // Taken after the handle is opened, so only the ping is timed, and from a clock that is not
  // moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PingFailure(handle), c.failure);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, c.atLeast);
  EXPECT_LT(elapsed, c.below);
  EXPECT_EQ(peer.accepted(), c.attempts);
  EXPECT_EQ(logger->CountContaining("i/o timeout"), c.attempts)
      << ::testing::PrintToString(logger->messages());
}

// In the first row both sides wait to read, so only the client's time limit can end the attempt.
// In the second the greeting arrives before the silence, which is enough to rule out another
// attempt.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginReadTimeoutTest,
    ::testing::Values(ReadTimeoutCase{"ServerThatNeverGreetsIsTriedThreeTimes",
                                      {PeerStep::Read()},
                                      "driver: bad connection",
                                      550ms,
                                      10000ms,
                                      3},
                      ReadTimeoutCase{
                          "ServerThatStallsAfterTheGreetingGivesInvalidConnection",
                          {PeerStep::Send(GreetingPayload("mysql_native_password", std::string(20, 'a'))),
                           PeerStep::Stall()},
                          "invalid connection",
                          180ms,
                          10000ms,
                          1}),
    cardroll::testing::NameAfterCase());

// A negative limit has already run out when the dial begins, so it fails although the server is
// listening, and the server never sees a connection.
TEST(DialTimeoutTest, NegativeTimeoutFailsEveryDialAtOnce) {
  auto server = TestServer::Start();
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(server->address(), "timeout=-1s"), logger);

  std::string failure = PingFailure(handle);
  // Searched for rather than compared in full, so the words between the address and the reason are
  // not fixed.
  EXPECT_NE(failure.find("dial tcp " + server->address()), std::string::npos) << failure;
  EXPECT_NE(failure.find("i/o timeout"), std::string::npos) << failure;
  EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST(DialTest, RefusedDialIsReportedOnceWithTheAddress) {
  std::string address;
  {
    // The inner block destroys the server and so gives up its port. The address is copied out
    // first and then names a place where nobody is listening.
    auto closed = TestServer::Start();
    address = closed->address();
  }
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(address), logger);
  EXPECT_EQ(PingFailure(handle), "dial tcp " + address + ": connect: connection refused");
  // The refusal is reported through the returned error alone, with no diagnostic line beside it.
  EXPECT_TRUE(logger->messages().empty());
}

TEST(PingTest, ErrorAnswerIsTheServersError) {
  // The login succeeds and the error answers the ping, so it has to come back with its number,
  // state and message, and without a new connection.
  BarePeer peer({PeerStep::Send(GreetingPayload("mysql_native_password", std::string(20, 'a'))),
                 PeerStep::Read(), PeerStep::Send(OkPayload()), PeerStep::Read(),
                 PeerStep::Send(ErrPayload(1158, "08S01", "Got an error reading communication packets")),
                 PeerStep::Stall()});
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(peer.address(), "maxAllowedPacket=1000"), logger);

  EXPECT_EQ(PingFailure(handle), "Error 1158 (08S01): Got an error reading communication packets");
  EXPECT_EQ(peer.accepted(), 1u);
  std::vector<std::string> received = peer.received();
  ASSERT_EQ(received.size(), 2u);
  // The single byte 0x0e is the ping command. It comes directly after the handshake response
  // because the packet limit in the parameters spares the client a query for it.
  EXPECT_EQ(received[1], "\x0e");
}

}  // namespace
}  // namespace cardroll::testing
