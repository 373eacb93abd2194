// The login with every authentication method: what the client agrees to, how the password
// travels, the fallbacks and their diagnostic lines, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"
#include "tests/support/test_server_crypto.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace cardroll::testing {
namespace {

// Runs one login per table row against a scripted server, then compares the ping's outcome, the
// logged lines and the bytes the server recorded with what the row expects. Small helpers build
// the row's script, startFor and dsnFor turn its transport into a server and a matching connection
// string, and the test body does the checks. A second, smaller suite puts a bare peer in the
// server's place and replays fixed packets, so that it can choose the scramble of an ed25519
// switch byte by byte. TLS has to be set on both sides: overTls for the server's script, kTls for
// the client's parameters.
enum class Transport { kTcp, kUnix, kTls };

using RecordCheck = std::function<void(const ConnectionRecord&)>;

// One row of the table. The constructor makes the last argument optional, so a row that only cares
// about the error and the log lines can leave the check out.
struct AuthCase {
  AuthCase(const char* name, ServerScript script, std::string params, Transport transport,
           std::string expectedError, std::vector<std::string> expectedLines, RecordCheck check = nullptr)
      : name(name),
        script(std::move(script)),
        params(std::move(params)),
        transport(transport),
        expectedError(std::move(expectedError)),
        expectedLines(std::move(expectedLines)),
        check(std::move(check)) {}

  // A bare pointer that the case does not own: it has to outlive the row, which the string
  // literals in the table do.
  const char* name;
  ServerScript script;
  // Written without the leading "?", which dsnFor adds when there is something to add.
  std::string params;
  Transport transport;
  // Compared as a prefix of the failure, so a row may leave off the tail of a long message, as
  // kOldRefused does.
  std::string expectedError;               // empty: the login and the ping succeed
  std::vector<std::string> expectedLines;  // the diagnostic lines, exactly
  // Checks on what the server received; the packets are those after the handshake response.
  RecordCheck check;
};

// googletest finds this by argument lookup and prints the row's name in a failure message; without
// it the row would show up as a dump of raw bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

// The first name is what the greeting proposes and the second what the account requires. Where
// they differ, the server has to ask for a switch unless the client has already fallen back to the
// account's method. With nullopt the greeting names no method. The scramble length matters to the
// ed25519 rows, which pass 32 for a usable greeting and 20 for one that is too short.
ServerScript serving(std::optional<std::string> greetingMethod, std::string accountMethod,
                     size_t scrambleLength = 20) {
  ServerScript script;
  script.greeting.authMethod = std::move(greetingMethod);
  script.greeting.scrambleLength = scrambleLength;
  script.account.method = std::move(accountMethod);
  return script;
}

// With the account not cached, caching_sha2_password cannot take its short path and the password
// itself must travel, either encrypted with the server's key or in clear over a private transport.
// The key answer only plays a part when the client asks for the key, so the TLS and socket rows
// leave it at its default.
ServerScript fullAuthentication(std::string greetingMethod, KeyAnswer keyAnswer = KeyAnswer::Pem) {
  ServerScript script = serving(greetingMethod, greetingMethod);
  script.account.cached = false;
  script.account.keyAnswer = keyAnswer;
  return script;
}

// Changes the server's side only; the client asks for TLS because the row's transport is kTls. The
// script is taken by value, so the call can be wrapped around another helper inside a table row.
ServerScript overTls(ServerScript script) {
  script.tls = true;
  return script;
}

// Lets a row alter single account fields in place, without a helper for each: the script is a
// copy, the function edits its account, and the edited copy is returned.
ServerScript withAccount(ServerScript script, const std::function<void(AccountScript&)>& change) {
  change(script.account);
  return script;
}

// The packets after the handshake response that belong to the login (before the first command).
std::vector<std::string> loginPackets(const ConnectionRecord& record) {
  std::vector<std::string> payloads;
  for (const ClientPacket& packet : record.packets) {
    // Packet numbering restarts at 0 with each command, so the first packet numbered 0 is the
    // command after the login. Client packets numbered 3, 5 and 0 therefore give two payloads.
    if (packet.sequence == 0) break;
    payloads.push_back(packet.payload);
  }
  return payloads;
}

// Compares number, order and bytes together. An empty list is a real expectation too: the client
// sent nothing between the handshake response and its first command.
void expectLoginPackets(const ConnectionRecord& record, const std::vector<std::string>& expected) {
  EXPECT_EQ(loginPackets(record), expected);
}

void expectKeyRequestThenCipher(const ConnectionRecord& record, const std::string& request) {
  std::vector<std::string> packets = loginPackets(record);
  // Guards the indexing below. A fatal failure leaves only this helper, not the test that called
  // it, so nothing after the call may rely on it having passed.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], request);
  EXPECT_EQ(packets[1].size(), 256u);  // one RSA-2048 block
  // The size alone would also fit a padded clear password, so the block is searched for the
  // password itself.
  EXPECT_EQ(packets[1].find("secret"), std::string::npos);
}

// Used both as the returned error and as the tail of the diagnostic line, so one constant keeps
// the two in step.
const std::string kNativeRefused = "this user requires mysql native password authentication";
const std::string kUnknownMethod = "this authentication plugin is not supported";
// Stops after "See also " on purpose: the failure is cut to this length before it is compared, so
// whatever follows is left unchecked.
const std::string kOldRefused =
    "this user requires old password authentication. If you still want to use it, please add "
    "'allowOldPasswords=1' to your DSN. See also ";
const std::string kClearRefused =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

// Holds no shared state: each row starts its own server, logger and handle, so rows cannot
// influence one another through the connection pool.
class AuthTest : public ::testing::TestWithParam<AuthCase> {};

// TCP and TLS rows start the server the same way, since the script already says whether TLS is
// offered. Only the socket needs a path, placed in a directory obtained for this call.
std::unique_ptr<TestServer> startFor(const AuthCase& c) {
  if (c.transport == Transport::kUnix) {
    return TestServer::StartUnix(c.script, MakeTempDir() + "/server.sock");
  }
  return TestServer::Start(c.script);
}

// Must agree with startFor about the transport, because the server's address is a socket path in
// one case and a host with port in the others.
std::string dsnFor(const AuthCase& c, const TestServer& server) {
  std::string net = c.transport == Transport::kUnix ? "unix" : "tcp";
  std::string params = c.params;
  // Empty parameters become "tls=skip-verify", and "a=1" becomes "a=1&tls=skip-verify". The
  // std::string around the literal is needed, as two character pointers cannot be added.
  if (c.transport == Transport::kTls) params += (params.empty() ? "" : "&") + std::string("tls=skip-verify");
  return "cards:secret@" + net + "(" + server.address() + ")/cards" + (params.empty() ? "" : "?" + params);
}

TEST_P(AuthTest, LogsInOrRefuses) {
  const AuthCase& c = GetParam();
  auto server = startFor(c);
  auto logger = std::make_shared<CapturingLogger>();
  mysql::DatabaseHandle handle = OpenLogged(dsnFor(c, *server), logger);

  // Opening the handle does not connect, so this ping is what runs the login; the server's counts
  // and records mean nothing before it.
  std::string failure = PingFailure(handle);
  if (c.expectedError.empty()) {
    EXPECT_EQ(failure, "");
  } else {
    // If the failure is shorter than the expected text, substr returns all of it and the
    // comparison still fails, so a missing error is not mistaken for a match.
    EXPECT_EQ(failure.substr(0, c.expectedError.size()), c.expectedError) << failure;
  }
  EXPECT_EQ(logger->messages(), c.expectedLines);
  // Holds for the refusals as well: neither a rejected password nor a fallback to another method
  // may lead to a second connection.
  EXPECT_EQ(server->ConnectionCount(), 1u);
  if (!c.expectedError.empty()) {
    // The client can give up before the server has finished its side, so after a refusal the
    // record is read only once the server is idle.
    ASSERT_TRUE(server->WaitForIdle());
  }
  ConnectionRecord record = server->Connection(0);
  // The server's own verdict has to match the client's, which catches a ping that reports success
  // without a completed login.
  EXPECT_EQ(record.authenticated, c.expectedError.empty());
  // A row without a check holds an empty function, and calling that would throw.
  if (c.check) c.check(record);
}

// The rows go by method: caching_sha2, sha256, native, ed25519, unknown names, clear text, old
// password, and last the errors sent by the server. Empty braces in the place of the diagnostic
// lines demand that nothing at all is logged.
INSTANTIATE_TEST_SUITE_P(
    Methods, AuthTest,
    ::testing::Values(
        AuthCase{"CachingSha2FastPath",
                 serving("caching_sha2_password", "caching_sha2_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   EXPECT_EQ(r.authMethod, "caching_sha2_password");
                   // The answer is as long as a SHA-256 digest. With the account cached it is
                   // enough by itself, hence the empty packet list below.
                   EXPECT_EQ(r.authResponse.size(), 32u);
                   expectLoginPackets(r, {});
                 }},
        AuthCase{"CachingSha2FullOverTcpUsesTheServersKey",
                 fullAuthentication("caching_sha2_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) { expectKeyRequestThenCipher(r, "\x02"); }},
        AuthCase{"CachingSha2FullOverUnixSocketSendsClearText",
                 fullAuthentication("caching_sha2_password"),
                 "",
                 Transport::kUnix,
                 "",
                 {},
                 [](const ConnectionRecord& r) { expectLoginPackets(r, {std::string("secret\0", 7)}); }},
        AuthCase{"CachingSha2FullOverTlsSendsClearText",
                 overTls(fullAuthentication("caching_sha2_password")),
                 "",
                 Transport::kTls,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   // Checked before the packets, because the clear password expected next is
                   // acceptable only inside the encrypted channel.
                   EXPECT_TRUE(r.sslRequested);
                   // The length is given because the literal contains a zero byte: without it the
                   // string would end after "secret" and hold 6 bytes, while the client sends 7.
                   expectLoginPackets(r, {std::string("secret\0", 7)});
                 }},
        AuthCase{"CachingSha2KeyAnswerWithoutLeading01",
                 fullAuthentication("caching_sha2_password", KeyAnswer::NotStartingWith01),
                 "",
                 Transport::kTcp,
                 "unexpected resp from server for caching_sha2_password, perform full authentication",
                 {}},
        AuthCase{"CachingSha2KeyAnswerWithoutPem",
                 fullAuthentication("caching_sha2_password", KeyAnswer::NoPem),
                 "",
                 Transport::kTcp,
                 "no pem data found, data: this is no public key",
                 {}},
        AuthCase{"CachingSha2BadContinuation",
                 withAccount(serving("caching_sha2_password", "caching_sha2_password"),
                             [](AccountScript& a) { a.badContinuation = 0x05; }),
                 "",
                 Transport::kTcp,
                 "malformed packet",
                 {}},
        AuthCase{"Sha256OverTcpAsksForTheKeyWithByte1",
                 fullAuthentication("sha256_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   // The key request already sits in the handshake response here, whereas
                   // caching_sha2_password sends its own as a separate packet. That leaves one
                   // later packet, the encrypted password.
                   EXPECT_EQ(r.authResponse, "\x01");
                   std::vector<std::string> packets = loginPackets(r);
                   ASSERT_EQ(packets.size(), 1u);
                   // The password is encrypted with an RSA key of 2048 bits, which gives a block
                   // of 256 bytes whatever the password's length.
                   EXPECT_EQ(packets[0].size(), 256u);
                 }},
        AuthCase{"Sha256OverTlsSendsClearText",
                 overTls(fullAuthentication("sha256_password")),
                 "",
                 Transport::kTls,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   // Over TLS the password and its closing zero travel in the handshake response
                   // itself, so no login packet may follow.
                   EXPECT_EQ(r.authResponse, std::string("secret\0", 7));
                   expectLoginPackets(r, {});
                 }},
        AuthCase{"Sha256KeyAnswerWithoutPem",
                 fullAuthentication("sha256_password", KeyAnswer::NoPem),
                 "",
                 Transport::kTcp,
                 "no Pem data found, data: this is no public key",
                 {}},
        AuthCase{"NativeWhenPermitted",
                 serving("mysql_native_password", "mysql_native_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) { EXPECT_EQ(r.authResponse.size(), 20u); }},
        AuthCase{"NoMethodNamedMeansNative",
                 serving(std::nullopt, "mysql_native_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) { EXPECT_EQ(r.authMethod, "mysql_native_password"); }},
        AuthCase{"GreetingNamesNativeWhileRefused",
                 serving("mysql_native_password", "mysql_native_password"),
                 "allowNativePasswords=false",
                 Transport::kTcp,
                 kNativeRefused,
                 {"could not use requested auth plugin 'mysql_native_password': " + kNativeRefused},
                 [](const ConnectionRecord& r) { EXPECT_FALSE(r.handshakeReceived); }},
        AuthCase{"SwitchToNativeWhileRefused",
                 serving("caching_sha2_password", "mysql_native_password"),
                 "allowNativePasswords=false",
                 Transport::kTcp,
                 kNativeRefused,
                 {}},
        AuthCase{"Ed25519InTheGreeting",
                 serving("client_ed25519", "client_ed25519", 32),
                 "",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   EXPECT_EQ(r.authMethod, "client_ed25519");
                   // An Ed25519 signature is 64 bytes long; the 20 bytes of a native answer would
                   // show that the client had fallen back.
                   EXPECT_EQ(r.authResponse.size(), 64u);
                 }},
        AuthCase{"Ed25519GreetingWithShortScrambleFallsBackToNative",
                 serving("client_ed25519", "mysql_native_password", 20),
                 "",
                 Transport::kTcp,
                 "",
                 {"could not use requested auth plugin 'client_ed25519': malformed packet"},
                 [](const ConnectionRecord& r) { EXPECT_EQ(r.authMethod, "mysql_native_password"); }},
        AuthCase{"Ed25519GreetingWithShortScrambleThenSwitch",
                 serving("client_ed25519", "client_ed25519", 20),
                 "",
                 Transport::kTcp,
                 "",
                 {"could not use requested auth plugin 'client_ed25519': malformed packet"}},
        AuthCase{"SwitchToEd25519",
                 serving("caching_sha2_password", "client_ed25519"),
                 "",
                 Transport::kTcp,
                 "",
                 {}},
        AuthCase{"UnknownMethodInTheGreetingFallsBackToNative",
                 serving("foo", "mysql_native_password"),
                 "",
                 Transport::kTcp,
                 "",
                 {"unknown auth plugin:foo", "could not use requested auth plugin 'foo': " + kUnknownMethod},
                 [](const ConnectionRecord& r) { EXPECT_EQ(r.authMethod, "mysql_native_password"); }},
        AuthCase{"UnknownMethodInTheGreetingWithoutNative",
                 serving("foo", "mysql_native_password"),
                 "allowNativePasswords=false",
                 Transport::kTcp,
                 kNativeRefused,
                 {"unknown auth plugin:foo", "could not use requested auth plugin 'foo': " + kUnknownMethod}},
        AuthCase{"UnknownMethodInASwitch",
                 serving("caching_sha2_password", "foo"),
                 "",
                 Transport::kTcp,
                 kUnknownMethod,
                 {"unknown auth plugin:foo"}},
        AuthCase{"SwitchToClearTextRefused",
                 serving("caching_sha2_password", "mysql_clear_password"),
                 "",
                 Transport::kTcp,
                 kClearRefused,
                 {}},
        AuthCase{"SwitchToClearTextPermitted",
                 serving("caching_sha2_password", "mysql_clear_password"),
                 "allowCleartextPasswords=true",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) { expectLoginPackets(r, {std::string("secret\0", 7)}); }},
        AuthCase{"OneByteSwitchToOldPasswordRefused",
                 withAccount(serving("caching_sha2_password", "mysql_old_password"),
                             [](AccountScript& a) { a.oldPasswordShortSwitch = true; }),
                 "",
                 Transport::kTcp,
                 kOldRefused,
                 {}},
        AuthCase{"OneByteSwitchToOldPasswordPermitted",
                 withAccount(serving("mysql_native_password", "mysql_old_password"),
                             [](AccountScript& a) { a.oldPasswordShortSwitch = true; }),
                 "allowOldPasswords=true",
                 Transport::kTcp,
                 "",
                 {},
                 [](const ConnectionRecord& r) {
                   std::vector<std::string> packets = loginPackets(r);
                   ASSERT_EQ(packets.size(), 1u);
                   // The old method's answer is 8 bytes, and the closing zero checked below makes
                   // it 9.
                   EXPECT_EQ(packets[0].size(), 9u);
                   EXPECT_EQ(packets[0].back(), '\0');
                 }},
        AuthCase{"NamedSwitchToOldPasswordPermitted",
                 serving("caching_sha2_password", "mysql_old_password"),
                 "allowOldPasswords=true",
                 Transport::kTcp,
                 "",
                 {}},
        AuthCase{"WrongPassword",
                 withAccount(serving("caching_sha2_password", "caching_sha2_password"),
                             [](AccountScript& a) { a.password = "other"; }),
                 "",
                 Transport::kTcp,
                 "Error 1045 (28000): Access denied for user 'cards'@'localhost'",
                 {}},
        AuthCase{"UnknownDatabase",
                 withAccount(serving("caching_sha2_password", "caching_sha2_password"),
                             [](AccountScript& a) {
                               // Number, state and message come back joined as "Error 1049
                               // (42000): Unknown database 'cards'", so the three parts here and
                               // the expected text have to be changed together.
                               a.loginError = ErrPacket{1049, "42000", "Unknown database 'cards'"};
                             }),
                 "",
                 Transport::kTcp,
                 "Error 1049 (42000): Unknown database 'cards'",
                 {}}),
    cardroll::testing::NameAfterCase());

// Switches the bare peer sends after reading the handshake response, for scrambles the test
// server never makes.
struct Ed25519SwitchCase {
  const char* name;
  // Raw bytes, placed at the very end of the switch packet with nothing after them, so their
  // number is exactly what the client has to judge.
  std::string scramble;
  // Compared in full, unlike the prefix in AuthCase.
  std::string expectedError;  // empty: the signature goes out and the ping succeeds
};

void PrintTo(const Ed25519SwitchCase& c, std::ostream* os) { *os << c.name; }

class Ed25519SwitchTest : public ::testing::TestWithParam<Ed25519SwitchCase> {};

// The peer's steps follow the login one for one: greeting, handshake response, switch, signature,
// OK, ping, OK. With a scramble of the wrong length the client has to stop at the switch and
// report a malformed packet, without logging anything.
TEST_P(Ed25519SwitchTest, SignsExactlyThe32ByteScramble) {
  const Ed25519SwitchCase& c = GetParam();
  // A switch packet is the byte 0xfe, the method's name, a zero byte and the scramble. The literal
  // is split after \xfe because the "c" that follows is itself a hex digit and would be read as
  // part of the escape.
  std::string switchPacket =
      "\xfe"
      "client_ed25519" +
      std::string(1, '\0') + c.scramble;
  // The greeting carries a different scramble, twenty times 'n', so a client that signed that one
  // instead of the switch's would fail the verification below.
  BarePeer peer({PeerStep::Send(GreetingPayload("mysql_native_password", std::string(20, 'n'))),
                 PeerStep::Read(), PeerStep::Send(switchPacket), PeerStep::Read(),
                 PeerStep::Send(OkPayload()), PeerStep::Read(), PeerStep::Send(OkPayload()),
                 PeerStep::Stall()});
  auto logger = std::make_shared<CapturingLogger>();
  // With the packet limit given, the client has no need to ask the server for it, and the first
  // command after the login is the ping the steps expect.
  mysql::DatabaseHandle handle =
      OpenLogged("cards:secret@tcp(" + peer.address() + ")/cards?maxAllowedPacket=1000", logger);

  EXPECT_EQ(PingFailure(handle), c.expectedError);
  EXPECT_TRUE(logger->messages().empty()) << ::testing::PrintToString(logger->messages());
  if (c.expectedError.empty()) {
    std::vector<std::string> received = peer.received();
    // Entry 0 is the handshake response and entry 1 the signature. Only a lower bound is needed,
    // since the ping is received as well.
    ASSERT_GE(received.size(), 2u);
    // Verified against all 32 bytes of the row's scramble. If the client dropped a final zero byte
    // as a terminator, it would sign 31 bytes and this would fail.
    EXPECT_TRUE(crypto::VerifyEd25519("secret", c.scramble, received[1]));
  }
}

// Fills 32 distinct printable bytes from 0x21 to 0x40 and then overwrites the last. With '\0' as
// the argument the only zero byte is the final one, which isolates the question of whether it
// belongs to the scramble.
std::string scrambleEndingIn(char last) {
  std::string scramble(32, '\0');
  for (size_t i = 0; i < scramble.size(); ++i) scramble[i] = static_cast<char>(0x21 + i);
  scramble.back() = last;
  return scramble;
}

// The last two rows lie one byte to either side of the required length: 31 by cutting off the 'z',
// 33 by adding an "x".
INSTANTIATE_TEST_SUITE_P(
    Switch, Ed25519SwitchTest,
    ::testing::Values(
        Ed25519SwitchCase{"PrintableScramble", scrambleEndingIn('z'), ""},
        Ed25519SwitchCase{"ScrambleEndingInZeroByte", scrambleEndingIn('\0'), ""},
        Ed25519SwitchCase{"ScrambleOf31Bytes", scrambleEndingIn('z').substr(0, 31), "malformed packet"},
        Ed25519SwitchCase{"ScrambleOf33Bytes", scrambleEndingIn('z') + "x", "malformed packet"}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
