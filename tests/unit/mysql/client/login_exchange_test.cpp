// The login as a conversation of packets, driven from byte vectors: what the client sends for
// every method and transport, the TLS offer and its fallback, a fault in place of each of the
// server's packets, and the refusals.
#include "mysql/client/login_exchange.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/auth/auth.h"
#include "tests/support/client_helpers.h"
#include "tests/support/openssl_allocations.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server_crypto.h"
#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql {
namespace {

using cardroll::testing::CapturingLogger;
using protocol::testing::Hex;
using protocol::testing::Packet;
using protocol::testing::Raw;
namespace crypto = cardroll::testing::crypto;

// Drives the login exchange without a network. The exchange only says what to do next (send, start
// TLS, read, done); the driver here carries that out from a list of server packets and writes down
// what happened. Case tables check whole conversations against packets built by the helpers below.
// The fault tests first play a conversation that succeeds, then replay it with one packet or one
// step spoiled and compare the two runs. The rest call the exchange out of turn or after its end,
// or let memory fail.
const std::string kUser = "cards";
const std::string kPassword = "secret";
const std::string kDatabase = "cards";
const std::string kScramble = "0pQ;r8@xZ1!m4Kc^7vWe";        // the greeting's
const std::string kSwitchScramble = "Sw1tch-scramble-20by";  // a switch's, different on purpose
const std::string kEd25519Scramble = "ed25519-scramble-of-32-bytes-ok!";
// The total length 10, then each string behind its own length: 3 for _os and 5 for linux, so 1 + 3
// + 1 + 5.
const std::string kAttributes = Raw("\x0a\x03_os\x05linux");

const std::string kNative = "mysql_native_password";
const std::string kCachingSha2 = "caching_sha2_password";
const std::string kSha256 = "sha256_password";

// What the server offers: protocol 41, long flag, SSL and the rest of a current server.
constexpr uint32_t kServerCapabilities = 0x81FFFFFE;
// 0x800 is the TLS bit: 0x81FFFFFE becomes 0x81FFF7FE, and nothing else in the offer changes.
constexpr uint32_t kWithoutTls = kServerCapabilities & ~0x800u;
// What the client asks for, written out rather than computed: base flags, long flag, database;
// and the same with SSL.
constexpr uint32_t kPlainCapabilities = 0x1AA28D;
constexpr uint32_t kTlsCapabilities = 0x1AAA8D;
constexpr uint8_t kDefaultCharset = 45;

// --- The server's packets ---------------------------------------------------------------------

std::string littleEndian(uint32_t value, size_t size) {
  std::string out;
  // Lowest byte first: littleEndian(42, 4) gives 2a 00 00 00. Bytes above size are dropped, and
  // size must not exceed 4, since a shift by 32 bits or more is undefined.
  for (size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A protocol-10 greeting; an empty method leaves the name out.
std::string greeting(const std::string& method, uint32_t capabilities = kServerCapabilities,
                     const std::string& scramble = kScramble) {
  // The scramble travels in two parts, its first 8 bytes here and the rest near the end, so it
  // must have at least 8: substr(8) throws on a shorter one.
  std::string out =
      Raw("\x0a") + "5.5.5-peer" + Raw("\x00") + littleEndian(42, 4) + scramble.substr(0, 8) + Raw("\x00");
  // The capabilities are split too: for 0x81FFFFFE the low half FFFE goes before the character set
  // and status bytes, and the high half 81FF after them.
  out += littleEndian(capabilities & 0xFFFF, 2) + Raw("\x2d\x02\x00") + littleEndian(capabilities >> 16, 2);
  // Counts the zero byte behind the scramble as well: 21 for a scramble of 20 bytes, 33 for one of
  // 32.
  out += static_cast<char>(scramble.size() + 1);
  out += std::string(10, '\0') + scramble.substr(8) + Raw("\x00");
  if (!method.empty()) out += method + Raw("\x00");
  return out;
}

std::string ok() { return Raw("\x00\x00\x00\x02\x00\x00\x00"); }
// The code is little-endian: 15 04 is 0x0415, or 1045.
std::string accessDenied() { return Raw("\xff\x15\x04#28000Access denied for user 'cards'@'localhost'"); }
const std::string kAccessDenied = "kServer: Error 1045 (28000): Access denied for user 'cards'@'localhost'";
// The byte 0x01 marks more data; what follows depends on the method, such as a status byte or a
// key.
std::string moreData(const std::string& data) { return Raw("\x01") + data; }
std::string publicKey() { return moreData(crypto::RsaPublicKeyPem()); }
// Ed25519's scramble goes without a trailing zero byte.
std::string switchTo(const std::string& method, const std::string& scramble) {
  return Raw("\xfe") + method + Raw("\x00") + scramble + (method == "client_ed25519" ? "" : Raw("\x00"));
}

// --- The client's packets, as the test expects them -------------------------------------------

std::string sslRequest(uint32_t capabilities, uint8_t charset = kDefaultCharset) {
  // These 32 bytes (4 of flags, 4 of packet size, 1 of character set, 23 zeros) are the whole
  // request, and response() starts with the same ones.
  return littleEndian(capabilities, 4) + std::string(4, '\0') + static_cast<char>(charset) +
         std::string(23, '\0');
}

// The full handshake response. The capabilities decide only whether the database is written; the
// length byte, the method and the attributes go in every time, so the flags passed have to be ones
// that match that layout.
std::string response(uint32_t capabilities, const std::string& authResponse, const std::string& method,
                     uint8_t charset = kDefaultCharset) {
  std::string out = sslRequest(capabilities, charset) + kUser + Raw("\x00");
  // The length goes before the answer, so the answer may hold zero bytes, as the clear password
  // with its end byte does for sha256 over TLS.
  out += static_cast<char>(authResponse.size()) + authResponse;
  // 0x8 announces the database: 0x1AA285 lacks it, and the field is then left out whole, with no
  // lone zero byte.
  if ((capabilities & 0x8) != 0) out += kDatabase + Raw("\x00");
  return out + method + Raw("\x00") + kAttributes;
}

// Marks in the list of sent packets where the upgrade happened, so that one comparison also fixes
// its place between the TLS request and the response.
const std::string kTlsStarted = "<TLS started>";
const std::string kEd25519Signature = "<ed25519 signature of the switch scramble>";

std::string clearText() { return Hex(kPassword + Raw("\x00")); }
// The password and its zero byte, combined by XOR with the scramble before encryption. Under
// kScramble the first byte is 's' 0x73 with '0' 0x30, which gives 0x43. Expectations name this
// value because the ciphertext differs from run to run.
std::string encrypted(const std::string& scramble) {
  return "<rsa " + Hex(crypto::XorCyclic(kPassword + Raw("\x00"), scramble)) + ">";
}
std::string plain(const std::string& authResponse, const std::string& method) {
  return Hex(response(kPlainCapabilities, authResponse, method));
}
std::string nativeAnswer() { return crypto::NativePasswordAnswer(kPassword, kScramble); }
std::string cachingAnswer(const std::string& scramble = kScramble) {
  return crypto::CachingSha2Answer(kPassword, scramble);
}

// A sent packet as the expectations name it: hex, except what cannot be compared byte for byte
// (OAEP is randomised; the test has no signer of its own, only a verifier).
std::string describeSent(const std::string& packet) {
  // The length only picks candidates: a packet of 256 bytes that does not decrypt goes on to plain
  // hex below, and so appears as it was in a mismatch.
  if (packet.size() == 256) {
    if (std::optional<std::string> decrypted = crypto::RsaDecrypt(packet))
      return "<rsa " + Hex(*decrypted) + ">";
  }
  // An Ed25519 signature has 64 bytes. It must verify over the switch's 32-byte scramble, so one
  // made over the greeting's scramble is shown as hex and fails the comparison.
  if (packet.size() == 64 && crypto::VerifyEd25519(kPassword, kEd25519Scramble, packet))
    return kEd25519Signature;
  return Hex(packet);
}

// There is no default case, so a kind added to ErrorKind without a line here reads as "?" in the
// outcomes.
std::string kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kRefused:
      return "kRefused";
    case ErrorKind::kServer:
      return "kServer";
    case ErrorKind::kReadOnly:
      return "kReadOnly";
    case ErrorKind::kMalformed:
      return "kMalformed";
    case ErrorKind::kDial:
      return "kDial";
    case ErrorKind::kBroken:
      return "kBroken";
    case ErrorKind::kNotSent:
      return "kNotSent";
    case ErrorKind::kTimeout:
      return "kTimeout";
    case ErrorKind::kTls:
      return "kTls";
    case ErrorKind::kProtocol:
      return "kProtocol";
    case ErrorKind::kNoMemory:
      return "kNoMemory";
    case ErrorKind::kLibrary:
      return "kLibrary";
  }
  return "?";
}

// Kind and text are compared together, so the right message under the wrong kind fails.
std::string describe(const Error& error) { return kindName(error.kind()) + ": " + error.text(); }

// --- The driver -------------------------------------------------------------------------------

struct Options {
  // The defaults make the plainest login: plain TCP, native passwords allowed, a database named.
  // The case tables use designated initialisers, which have to follow the order of these fields.
  bool tls = false;
  bool fallback = false;
  bool overUnixSocket = false;
  bool allowOld = false;
  bool allowClear = false;
  bool allowNative = true;
  bool foundRows = false;
  bool multiStatements = false;
  std::string collation = "";
  std::string database = kDatabase;
};

// What one run did. A step enters io before its outcome is known, so a failed one is in io but not
// in sent.
struct Transcript {
  std::vector<std::string> sent;          // described; kTlsStarted where TLS was started
  std::vector<size_t> sentBeforeReceive;  // per server packet handed over: the client's packets before it
  std::vector<LoginStep::Kind> io;        // every read, send and TLS handshake carried out, in turn
  std::string outcome;                    // "done", "waiting for the server" or "<kind>: <text>"
};

// The network's failures as the stream reports them, one per kind of step.
const Error kReadFault = Error::Broken("read tcp 127.0.0.1:40000->127.0.0.1:3306: connection reset by peer");
const Error kWriteFault(ErrorKind::kNotSent, "write tcp 127.0.0.1:40000->127.0.0.1:3306: broken pipe");
// Built like the read fault, yet expected to end the login as kTls with this text: the exchange
// changes the kind.
const Error kTlsFault = Error::Broken("read tcp 127.0.0.1:40000->127.0.0.1:3306: EOF");

// Plays a script of server packets against one exchange, starting TLS whenever asked.
class ScriptedLogin {
 public:
  // The options become settings, except overUnixSocket, which goes to the exchange itself. Asking
  // for TLS means skip-verify, and with fallback left false a server without TLS is refused.
  explicit ScriptedLogin(const Options& options) {
    settings_.user = kUser;
    settings_.passwd = kPassword;
    settings_.dbName = options.database;
    settings_.tlsMode = options.tls ? net::TlsMode::kSkipVerify : net::TlsMode::kNone;
    settings_.allowFallbackToPlaintext = options.fallback;
    settings_.allowOldPasswords = options.allowOld;
    settings_.allowCleartextPasswords = options.allowClear;
    settings_.allowNativePasswords = options.allowNative;
    settings_.clientFoundRows = options.foundRows;
    settings_.multiStatements = options.multiStatements;
    settings_.collation = options.collation;
    settings_.attributeBlock = kAttributes;
    settings_.logger = logger_;
    exchange_.emplace(settings_, options.overUnixSocket);
  }
  ScriptedLogin(const ScriptedLogin&) = delete;  // the exchange refers to settings_
  ScriptedLogin& operator=(const ScriptedLogin&) = delete;

  // With `faultAt`, the read, send or TLS handshake of that step (counted from the greeting's
  // read, 0) fails as the network would make it fail.
  Transcript Play(const std::vector<std::string>& server, std::optional<size_t> faultAt = std::nullopt) {
    Transcript run;
    size_t next = 0;
    auto faulty = [&](LoginStep::Kind kind) {
      run.io.push_back(kind);
      // The step just recorded has index size() - 1. An empty faultAt equals no index, so such a
      // run has no fault.
      return faultAt == run.io.size() - 1;
    };
    auto receiveNext = [&] {
      if (faulty(LoginStep::Kind::kRead)) return exchange_->Receive(Result<protocol::Bytes>(kReadFault));
      // Taken before the packet is handed over, so the answer to it is not counted: 0 for the
      // greeting, 1 for the first reply in a login without TLS.
      run.sentBeforeReceive.push_back(run.sent.size());
      std::vector<uint8_t> packet = Packet(server[next++]);  // freed at once: the exchange keeps no view
      return exchange_->Receive(packet);
    };
    // The server speaks first, so the run starts with a read, and the script needs at least one
    // packet unless the fault is at step 0.
    Result<LoginStep> step = receiveNext();
    // Bounded, so that an exchange that loops fails the test instead of hanging it.
    for (int steps = 0; step.ok() && steps < 32; ++steps) {
      switch (step->kind) {
        case LoginStep::Kind::kSend:
          if (faulty(LoginStep::Kind::kSend)) {
            // Leaves the switch only; the error now in step ends the loop.
            step = exchange_->Continue(kWriteFault);
            break;
          }
          run.sent.push_back(describeSent(step->packet));
          step = exchange_->Continue(Status());
          break;
        case LoginStep::Kind::kStartTls:
          if (faulty(LoginStep::Kind::kStartTls)) {
            step = exchange_->Continue(kTlsFault);
            break;
          }
          run.sent.push_back(kTlsStarted);
          step = exchange_->Continue(Status());
          break;
        case LoginStep::Kind::kRead:
          // The client wants more than the script has. This is an outcome of its own, so it cannot
          // pass for a finished login or for an error.
          if (next == server.size()) {
            run.outcome = "waiting for the server";
            return run;
          }
          step = receiveNext();
          break;
        case LoginStep::Kind::kDone:
          run.outcome = "done";
          // A login that is done too early leaves packets behind, which the outcome alone would
          // not show.
          EXPECT_EQ(next, server.size()) << "server packets left unread";
          return run;
      }
    }
    // A step that is still ok here means that the 32 rounds ran out.
    run.outcome = step.ok() ? "no end" : describe(step.error());
    return run;
  }

  LoginExchange& exchange() { return *exchange_; }
  std::vector<std::string> log() const { return logger_->messages(); }

 private:
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  ConnectionSettings settings_;
  // Declared after settings_, so it is destroyed before what it refers to.
  std::optional<LoginExchange> exchange_;  // made once the settings are complete
};

// --- Whole exchanges --------------------------------------------------------------------------

struct ExchangeCase {
  // The expected log is empty unless a case says otherwise, so the ordinary cases also check that
  // no diagnostic line is written.
  const char* name;
  Options options;
  std::vector<std::string> server;
  std::vector<std::string> sent;
  std::string outcome = "done";
  std::vector<std::string> log = {};
  bool fellBack = false;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, SendsExactlyTheseAndEnds) {
  const ExchangeCase& c = GetParam();
  ScriptedLogin login(c.options);
  Transcript run = login.Play(c.server);
  // The whole list is compared, in order, so an extra packet fails the case just as a missing one
  // does.
  EXPECT_EQ(run.sent, c.sent);
  EXPECT_EQ(run.outcome, c.outcome);
  EXPECT_EQ(login.log(), c.log);
  EXPECT_EQ(login.exchange().fellBackToPlaintext(), c.fellBack);
}

// The sha2 methods depend on the transport. For caching_sha2_password, 0x03 means the answer was
// enough and 0x04 asks for the full exchange: over TLS or a unix socket the password goes in
// clear, otherwise the client sends 0x02, gets the key and encrypts. For sha256_password over
// plain TCP the response carries 0x01 in place of an answer, and the key follows. After a switch,
// answers use the switch's scramble; the one-byte 0xfe brings none, so the greeting's stays in
// use.
INSTANTIATE_TEST_SUITE_P(
    Methods, ExchangeTest,
    ::testing::Values(ExchangeCase{"native", {}, {greeting(kNative), ok()}, {plain(nativeAnswer(), kNative)}},
                      ExchangeCase{"greeting naming no method means native",
                                   {},
                                   {greeting(""), ok()},
                                   {plain(nativeAnswer(), kNative)}},
                      ExchangeCase{"old password by the one-byte switch keeps the greeting scramble",
                                   {.allowOld = true},
                                   {greeting(kNative), Raw("\xfe"), ok()},
                                   {plain(nativeAnswer(), kNative),
                                    Hex(crypto::OldPasswordAnswer(kPassword, kScramble) + Raw("\x00"))}},
                      ExchangeCase{"clear password by a switch",
                                   {.allowClear = true},
                                   {greeting(kCachingSha2), switchTo("mysql_clear_password", ""), ok()},
                                   {plain(cachingAnswer(), kCachingSha2), clearText()}},
                      ExchangeCase{"caching sha2 fast auth",
                                   {},
                                   {greeting(kCachingSha2), moreData("\x03"), ok()},
                                   {plain(cachingAnswer(), kCachingSha2)}},
                      ExchangeCase{
                          "caching sha2 full auth over TLS sends the password in clear",
                          {.tls = true},
                          {greeting(kCachingSha2), moreData("\x04"), ok()},
                          {Hex(sslRequest(kTlsCapabilities)), kTlsStarted,
                           Hex(response(kTlsCapabilities, cachingAnswer(), kCachingSha2)), clearText()}},
                      ExchangeCase{"caching sha2 full auth over a unix socket sends the password in clear",
                                   {.overUnixSocket = true},
                                   {greeting(kCachingSha2), moreData("\x04"), ok()},
                                   {plain(cachingAnswer(), kCachingSha2), clearText()}},
                      ExchangeCase{"caching sha2 full auth over plain TCP asks for the key and encrypts",
                                   {},
                                   {greeting(kCachingSha2), moreData("\x04"), publicKey(), ok()},
                                   {plain(cachingAnswer(), kCachingSha2), Hex("\x02"), encrypted(kScramble)}},
                      ExchangeCase{"switch to caching sha2 then full auth uses the switch scramble",
                                   {},
                                   {greeting(kNative), switchTo(kCachingSha2, kSwitchScramble),
                                    moreData("\x04"), publicKey(), ok()},
                                   {plain(nativeAnswer(), kNative), Hex(cachingAnswer(kSwitchScramble)),
                                    Hex("\x02"), encrypted(kSwitchScramble)}},
                      ExchangeCase{"sha256 over TLS sends the password in clear",
                                   {.tls = true},
                                   {greeting(kSha256), ok()},
                                   {Hex(sslRequest(kTlsCapabilities)), kTlsStarted,
                                    Hex(response(kTlsCapabilities, kPassword + Raw("\x00"), kSha256))}},
                      ExchangeCase{"sha256 over plain TCP encrypts under the key sent as more data",
                                   {},
                                   {greeting(kSha256), publicKey(), ok()},
                                   {plain("\x01", kSha256), encrypted(kScramble)}},
                      ExchangeCase{"ed25519 by a switch",
                                   {},
                                   {greeting(kNative), switchTo("client_ed25519", kEd25519Scramble), ok()},
                                   {plain(nativeAnswer(), kNative), kEd25519Signature}}),
    cardroll::testing::NameAfterCase());

// The handshake response follows the greeting's flags and the settings.
INSTANTIATE_TEST_SUITE_P(
    Response, ExchangeTest,
    ::testing::Values(ExchangeCase{"without database",
                                   {.database = ""},
                                   {greeting(kNative), ok()},
                                   {Hex(response(0x1AA285, nativeAnswer(), kNative))}},
                      ExchangeCase{"greeting without long flag",
                                   {},
                                   {greeting(kNative, kServerCapabilities & ~0x4u), ok()},
                                   {Hex(response(0x1AA289, nativeAnswer(), kNative))}},
                      ExchangeCase{
                          "collation found rows and multi statements",
                          {.foundRows = true, .multiStatements = true, .collation = "utf8mb4_unicode_ci"},
                          {greeting(kNative), ok()},
                          {Hex(response(0x1BA28F, nativeAnswer(), kNative, 224))}},
                      ExchangeCase{"native over TLS keeps the charset in both requests",
                                   {.tls = true, .collation = "latin1_swedish_ci"},
                                   {greeting(kNative), ok()},
                                   {Hex(sslRequest(kTlsCapabilities, 8)), kTlsStarted,
                                    Hex(response(kTlsCapabilities, nativeAnswer(), kNative, 8))}}),
    cardroll::testing::NameAfterCase());

// TLS asked for: refused when not offered, unless the fallback is allowed; after a fallback the
// password must not travel as if the stream were encrypted.
INSTANTIATE_TEST_SUITE_P(
    TlsOffer, ExchangeTest,
    ::testing::Values(ExchangeCase{"not offered is refused before anything is sent",
                                   {.tls = true},
                                   {greeting(kNative, kWithoutTls)},
                                   {},
                                   "kRefused: TLS requested but server does not support TLS"},
                      ExchangeCase{"not offered falls back when allowed",
                                   {.tls = true, .fallback = true},
                                   {greeting(kNative, kWithoutTls), ok()},
                                   {plain(nativeAnswer(), kNative)},
                                   "done",
                                   {},
                                   true},
                      ExchangeCase{"offered is used even with the fallback allowed",
                                   {.tls = true, .fallback = true},
                                   {greeting(kNative), ok()},
                                   {Hex(sslRequest(kTlsCapabilities)), kTlsStarted,
                                    Hex(response(kTlsCapabilities, nativeAnswer(), kNative))}},
                      ExchangeCase{"caching sha2 full auth after the fallback asks for the key",
                                   {.tls = true, .fallback = true},
                                   {greeting(kCachingSha2, kWithoutTls), moreData("\x04"), publicKey(), ok()},
                                   {plain(cachingAnswer(), kCachingSha2), Hex("\x02"), encrypted(kScramble)},
                                   "done",
                                   {},
                                   true},
                      ExchangeCase{"sha256 after the fallback asks for the key",
                                   {.tls = true, .fallback = true},
                                   {greeting(kSha256, kWithoutTls), publicKey(), ok()},
                                   {plain("\x01", kSha256), encrypted(kScramble)},
                                   "done",
                                   {},
                                   true}),
    cardroll::testing::NameAfterCase());

// Used in both places an unknown method can turn up: in a log line after the greeting, and as the
// error after a switch.
const std::string kUnknownPlugin = "this authentication plugin is not supported";

// Where the bad method is named decides the end. In the greeting, foo gives two log lines and the
// login goes on with native; in a switch, it gives one line and the login is refused. The fallback
// needs native to be allowed, so with allowNative false the login ends before anything is sent.
// Text that came from the server is escaped before it reaches a log line or an error: a byte 0x1b
// shows as \x1b and a newline as \n.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"unknown collation before anything is sent",
                     {.collation = "no_such_collation"},
                     {greeting(kNative)},
                     {},
                     "kRefused: unknown collation: \"no_such_collation\""},
        ExchangeCase{
            "unknown greeting method falls back to native",
            {},
            {greeting("foo"), ok()},
            {plain(nativeAnswer(), kNative)},
            "done",
            {"unknown auth plugin:foo", "could not use requested auth plugin 'foo': " + kUnknownPlugin}},
        ExchangeCase{"unknown greeting method has its controls escaped in the diagnostic lines",
                     {},
                     {greeting("fo\x1b[2Jo"), ok()},
                     {plain(nativeAnswer(), kNative)},
                     "done",
                     {"unknown auth plugin:fo\\x1b[2Jo",
                      "could not use requested auth plugin 'fo\\x1b[2Jo': " + kUnknownPlugin}},
        ExchangeCase{
            "greeting method the settings refuse falls back to native",
            {},
            {greeting("mysql_clear_password"), ok()},
            {plain(nativeAnswer(), kNative)},
            "done",
            {"could not use requested auth plugin 'mysql_clear_password': this user requires clear text "
             "authentication. If you still want to use it, please add 'allowCleartextPasswords=1' to your "
             "DSN"}},
        ExchangeCase{
            "native refused",
            {.allowNative = false},
            {greeting(kNative)},
            {},
            "kRefused: this user requires mysql native password authentication",
            {"could not use requested auth plugin 'mysql_native_password': this user requires mysql native "
             "password authentication"}},
        ExchangeCase{
            "second method switch",
            {},
            {greeting(kNative), switchTo(kCachingSha2, kSwitchScramble), switchTo(kNative, kScramble)},
            {plain(nativeAnswer(), kNative), Hex(cachingAnswer(kSwitchScramble))},
            "kMalformed: malformed packet"},
        ExchangeCase{"one-byte switch after a switch",
                     {.allowOld = true},
                     {greeting(kNative), switchTo(kCachingSha2, kSwitchScramble), Raw("\xfe")},
                     {plain(nativeAnswer(), kNative), Hex(cachingAnswer(kSwitchScramble))},
                     "kMalformed: malformed packet"},
        ExchangeCase{"switch to an unknown method",
                     {},
                     {greeting(kCachingSha2), switchTo("foo", "")},
                     {plain(cachingAnswer(), kCachingSha2)},
                     "kRefused: " + kUnknownPlugin,
                     {"unknown auth plugin:foo"}},
        ExchangeCase{
            "one-byte switch to old passwords not allowed",
            {},
            {greeting(kNative), Raw("\xfe")},
            {plain(nativeAnswer(), kNative)},
            "kRefused: this user requires old password authentication. If you still want to use it, please "
            "add 'allowOldPasswords=1' to your DSN. See also README.md#old-passwords"},
        ExchangeCase{"more data for native",
                     {},
                     {greeting(kNative), moreData("\x03")},
                     {plain(nativeAnswer(), kNative)},
                     "kMalformed: malformed packet"},
        ExchangeCase{"caching sha2 with an unknown more-data byte",
                     {},
                     {greeting(kCachingSha2), moreData("\x05")},
                     {plain(cachingAnswer(), kCachingSha2)},
                     "kMalformed: malformed packet"},
        ExchangeCase{"caching sha2 fast auth followed by more data",
                     {},
                     {greeting(kCachingSha2), moreData("\x03"), moreData("\x03")},
                     {plain(cachingAnswer(), kCachingSha2)},
                     "kMalformed: malformed packet"},
        ExchangeCase{"caching sha2 key answer without a PEM block",
                     {},
                     {greeting(kCachingSha2), moreData("\x04"), moreData("no key here")},
                     {plain(cachingAnswer(), kCachingSha2), Hex("\x02")},
                     "kMalformed: no pem data found, data: no key here"},
        ExchangeCase{"sha256 more data without a PEM block has its controls escaped",
                     {},
                     {greeting(kSha256), moreData("no key\x1b[2J\n")},
                     {plain("\x01", kSha256)},
                     "kMalformed: no Pem data found, data: no key\\x1b[2J\\n"}),
    cardroll::testing::NameAfterCase());

// --- A fault in place of each of the server's packets ----------------------------------------

struct ServerTurn {
  // One server packet and what may take its place. An ERR there normally ends the login with the
  // server's error; errOutcome is for a turn where the client reports something else.
  const char* point;
  std::string packet;   // in the successful login
  std::string garbage;  // cut or garbled
  std::string garbageOutcome;
  std::string errOutcome = kAccessDenied;
};

// A login that succeeds when the packets of its turns are played in order; the fault tests check
// that first and take it as their measure.
struct Conversation {
  const char* name;
  Options options;
  std::vector<ServerTurn> turns;
};

const std::string kMalformed = "kMalformed: malformed packet";
const std::string kUnexpectedKeyAnswer =
    "kMalformed: unexpected resp from server for caching_sha2_password, perform full authentication";

ServerTurn greetingTurn(const std::string& method) {
  // Ten bytes end inside the version string, after 0x0a and "5.5.5-pee", so its closing zero byte
  // never comes.
  return {"greeting", greeting(method), greeting(method).substr(0, 10), kMalformed};
}
ServerTurn okTurn(const char* point = "final OK") { return {point, ok(), Raw("\x00\x00"), kMalformed}; }

// Each garbled packet is wrong in a way its own turn must notice: an unknown first byte 0x07, more
// data with no byte or two where one is due, or an ed25519 scramble of 31 bytes instead of 32. For
// sha256, empty more data is a key without a PEM block, hence its different message.
std::vector<Conversation> conversations() {
  return {
      {"native", {}, {greetingTurn(kNative), okTurn("first reply OK")}},
      {"switch to caching sha2 with the key",
       {},
       {greetingTurn(kNative),
        {"switch", switchTo(kCachingSha2, kSwitchScramble), Raw("\x07\x07"), kMalformed},
        {"more data after the switch", moreData("\x04"), moreData(""), kMalformed},
        // Anything but more data in place of the key, an ERR too, is "unexpected".
        {"key", publicKey(), Raw("\x07\x07"), kUnexpectedKeyAnswer, kUnexpectedKeyAnswer},
        okTurn()}},
      {"caching sha2 full auth over TLS",
       {.tls = true},
       {greetingTurn(kCachingSha2),
        {"more data", moreData("\x04"), moreData("\x04\x04"), kMalformed},
        okTurn()}},
      {"sha256 with the key",
       {},
       {greetingTurn(kSha256),
        {"key", publicKey(), moreData(""), "kMalformed: no Pem data found, data: "},
        okTurn()}},
      {"ed25519 by a switch",
       {},
       {greetingTurn(kNative),
        {"switch", switchTo("client_ed25519", kEd25519Scramble),
         switchTo("client_ed25519", kEd25519Scramble.substr(0, 31)), kMalformed},
        okTurn("OK after the switch")}},
  };
}

// The undisturbed script, one packet for each turn, so an index into the turns is also an index
// into the result.
std::vector<std::string> packetsOf(const Conversation& conversation) {
  std::vector<std::string> packets;
  for (const ServerTurn& turn : conversation.turns) packets.push_back(turn.packet);
  return packets;
}

// Replaces the packet of one turn, counted from 0 for the greeting, and keeps the rest of the
// script.
struct FaultCase {
  std::string name;
  Conversation conversation;
  size_t turn;
  std::string packet;
  std::string outcome;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Three cases for each turn: the 16 turns above make 48. The conversation is copied into each
// case, since the list it comes from lives only as long as the loop.
std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases;
  for (const Conversation& conversation : conversations()) {
    for (size_t i = 0; i < conversation.turns.size(); ++i) {
      const ServerTurn& turn = conversation.turns[i];
      std::string prefix = std::string(conversation.name) + " " + turn.point + " ";
      cases.push_back({prefix + "ERR", conversation, i, accessDenied(), turn.errOutcome});
      cases.push_back({prefix + "garbled", conversation, i, turn.garbage, turn.garbageOutcome});
      // An empty packet is malformed at every turn, the caching sha2 key's included, where the
      // other two faults have their own message.
      cases.push_back({prefix + "empty", conversation, i, "", kMalformed});
    }
  }
  return cases;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

// The login stops at the fault with its error, having sent what the successful login sent up to
// that point and nothing after.
TEST_P(FaultTest, StopsThereWithTheError) {
  const FaultCase& c = GetParam();
  std::vector<std::string> server = packetsOf(c.conversation);
  Transcript good = ScriptedLogin(c.conversation.options).Play(server);
  // Without a good run there is nothing to compare with, so these two checks stop the test. The
  // second also makes sentBeforeReceive[c.turn] a valid index.
  ASSERT_EQ(good.outcome, "done");
  ASSERT_EQ(good.sentBeforeReceive.size(), server.size());

  // Later packets stay in the script, so a client that went on would find an answer and could send
  // more than it may.
  server[c.turn] = c.packet;
  Transcript faulty = ScriptedLogin(c.conversation.options).Play(server);
  EXPECT_EQ(faulty.outcome, c.outcome);
  // What the good login had sent when this packet arrived. For the key after the switch to caching
  // sha2 (turn 3) that is three packets: the response, the answer to the switch and the 0x02
  // request.
  std::vector<std::string> before(
      good.sent.begin(), good.sent.begin() + static_cast<std::ptrdiff_t>(good.sentBeforeReceive[c.turn]));
  EXPECT_EQ(faulty.sent, before);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultTest, ::testing::ValuesIn(faultCases()),
                         cardroll::testing::NameAfterCase());

// --- A network fault at every step ------------------------------------------------------------

std::string stepName(LoginStep::Kind kind) {
  switch (kind) {
    case LoginStep::Kind::kRead:
      return "read";
    case LoginStep::Kind::kSend:
      return "send";
    case LoginStep::Kind::kStartTls:
      return "TLS handshake";
    case LoginStep::Kind::kDone:
      return "done";
  }
  return "?";
}

class NetworkFaultTest : public ::testing::TestWithParam<Conversation> {};

void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }

// Whichever read, send or TLS handshake fails, the login ends there with the stream's error (the
// handshake's as kTls), having sent what the successful login sent before it, and stays failed.
TEST_P(NetworkFaultTest, EndsAtTheFaultyStepWithItsError) {
  const Conversation& c = GetParam();
  std::vector<std::string> server = packetsOf(c);
  Transcript good = ScriptedLogin(c.options).Play(server);
  ASSERT_EQ(good.outcome, "done");
  // The entries of good.sent made before the current step; TLS starts count, as they have an entry
  // too.
  size_t sentBefore = 0;
  // A new login for each step. The native conversation has three steps (read, send, read), and
  // caching sha2 over TLS has seven.
  for (size_t at = 0; at < good.io.size(); ++at) {
    LoginStep::Kind kind = good.io[at];
    SCOPED_TRACE("fault at step " + std::to_string(at) + ", a " + stepName(kind));
    ScriptedLogin login(c.options);
    Transcript faulty = login.Play(server, at);
    // Reads and sends keep the stream's kind; only a failed handshake gets a new kind, with the
    // text unchanged.
    std::string expected = kind == LoginStep::Kind::kRead   ? describe(kReadFault)
                           : kind == LoginStep::Kind::kSend ? describe(kWriteFault)
                                                            : "kTls: " + kTlsFault.text();
    EXPECT_EQ(faulty.outcome, expected);
    EXPECT_EQ(faulty.sent, std::vector<std::string>(good.sent.begin(), good.sent.begin() + sentBefore));
    EXPECT_EQ(faulty.io.size(), at + 1) << "nothing is done after the fault";
    std::vector<uint8_t> okPacket = Packet(ok());
    // The calls are made in the order written. A good outcome or an OK packet that comes late must
    // bring back the same error, not a new one and not a login.
    for (Result<LoginStep> late : {login.exchange().Continue(Status()), login.exchange().Receive(okPacket)}) {
      ASSERT_FALSE(late.ok());
      EXPECT_EQ(describe(late.error()), expected);
    }
    // Raised only after the checks, since the faulty step itself must not appear in faulty.sent. A
    // read adds no entry.
    if (kind != LoginStep::Kind::kRead) ++sentBefore;
  }
}

// Adds sha256 over TLS, where the password goes in the response and no key turn follows: read,
// send, TLS handshake, send, read.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, NetworkFaultTest, ::testing::ValuesIn([] {
      std::vector<Conversation> all = conversations();
      all.push_back({"sha256 over TLS", {.tls = true}, {greetingTurn(kSha256), okTurn()}});
      return all;
    }()),
    cardroll::testing::NameAfterCase());

// --- After the end ----------------------------------------------------------------------------

TEST(LoginExchangeTest, KeepsTheGreeting) {
  ScriptedLogin login({});
  ASSERT_EQ(login.Play({greeting(kCachingSha2), moreData("\x03"), ok()}).outcome, "done");
  // Play has freed the packets by now, so these values show that the exchange holds its own copy.
  // The scramble is whole again, without its zero byte, and the capabilities are joined from their
  // two halves.
  const protocol::Greeting& kept = login.exchange().greeting();
  EXPECT_EQ(kept.serverVersion, "5.5.5-peer");
  EXPECT_EQ(kept.connectionId, 42u);
  EXPECT_EQ(kept.scramble, kScramble);
  EXPECT_EQ(kept.capabilities, kServerCapabilities);
  EXPECT_EQ(kept.authPlugin, kCachingSha2);
}

// A driver that reads on after the end gets an error, whatever the packet, and the exchange
// still says it is done.
TEST(LoginExchangeTest, ReceiveAfterDoneIsAnError) {
  ScriptedLogin login({});
  ASSERT_EQ(login.Play({greeting(kNative), ok()}).outcome, "done");
  // Packets that would mean something during a login, and an empty one. After the end they all get
  // the same error, the server's ERR included, whose text must not come through.
  for (const std::string& late :
       {ok(), accessDenied(), Raw("\xfe"), moreData("\x03"), greeting(kNative), std::string()}) {
    SCOPED_TRACE(Hex(late));
    std::vector<uint8_t> packet = Packet(late);
    Result<LoginStep> step = login.exchange().Receive(packet);
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(describe(step.error()), kMalformed);
  }
  Result<LoginStep> step = login.exchange().Continue(Status());
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(describe(step.error()), kMalformed);
}

// The driver can only carry out what it was asked: an outcome after a read was asked for, or
// after the end, is out of turn and ends the login.
TEST(LoginExchangeTest, OutcomeWithoutASendOrHandshakeIsOutOfTurn) {
  ScriptedLogin login({});
  std::vector<uint8_t> hello = Packet(greeting(kNative));
  // The greeting yields a send, so one outcome is due; the next line gives it, and the second
  // Continue is then one too many.
  ASSERT_TRUE(login.exchange().Receive(hello).ok());
  ASSERT_TRUE(login.exchange().Continue(Status()).ok());  // the response went out; a read is asked for
  Result<LoginStep> early = login.exchange().Continue(Status());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(describe(early.error()), kMalformed);
  std::vector<uint8_t> packet = Packet(ok());
  EXPECT_FALSE(login.exchange().Receive(packet).ok()) << "the OK after the fault must not log in";
}

// A driver that went on after an error must not find the login done.
TEST(LoginExchangeTest, FailureStays) {
  ScriptedLogin login({});
  ASSERT_EQ(login.Play({greeting(kNative), accessDenied()}).outcome, kAccessDenied);
  // The first error is repeated, in place of the malformed packet that a call out of turn gets
  // after a good login.
  Result<LoginStep> next = login.exchange().Continue(Status());
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(describe(next.error()), kAccessDenied);
  std::vector<uint8_t> packet = Packet(ok());
  Result<LoginStep> late = login.exchange().Receive(packet);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(describe(late.error()), kAccessDenied);
}

// The server's answer cannot come before the response it answers has been sent.
TEST(LoginExchangeTest, PacketBeforeTheQueuedResponseIsOutOfTurn) {
  ScriptedLogin login({});
  std::vector<uint8_t> hello = Packet(greeting(kNative));
  Result<LoginStep> step = login.exchange().Receive(hello);
  ASSERT_TRUE(step.ok()) << step.error().text();
  // The response is handed out but its outcome is not reported yet; in that state even a good OK
  // is refused.
  ASSERT_EQ(step->kind, LoginStep::Kind::kSend);
  std::vector<uint8_t> packet = Packet(ok());
  Result<LoginStep> early = login.exchange().Receive(packet);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(describe(early.error()), kMalformed);
}

// --- Memory that runs out while a method computes -----------------------------------------------

const bool kAllocationsCounted = cardroll::testing::OpenSslAllocations::Install();

struct OutOfMemoryCase {
  std::string name;
  std::string greeting;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemoryExchangeTest : public ::testing::TestWithParam<OutOfMemoryCase> {};

// The native method would need memory as well: the login ends there, with no diagnostic line
// claiming that the greeting's method could not be used, and nothing sent.
TEST_P(OutOfMemoryExchangeTest, EndsTheLoginWithoutFallingBack) {
  ASSERT_TRUE(kAllocationsCounted) << "OpenSSL allocated before the test could count its allocations";
  // OpenSSL's one-time set-up stays failed once it has failed; it is done first, with memory.
  ASSERT_TRUE(auth::ScrambleNativePassword(kScramble, kPassword).ok());
  ScriptedLogin login(Options{});
  // Armed only after the login object is made, so that the failure hits the work on the greeting.
  cardroll::testing::OpenSslAllocations::FailFrom(0);
  // Had the client got past the failure, the run would end as waiting for the server, with a
  // response in sent.
  Transcript run = login.Play({GetParam().greeting});
  // Turned off before the checks, so that they and the tests after this one have memory again.
  EXPECT_TRUE(cardroll::testing::OpenSslAllocations::Disarm());
  EXPECT_EQ(run.outcome, "kNoMemory: cannot allocate memory");
  EXPECT_EQ(run.sent, std::vector<std::string>{});
  EXPECT_EQ(login.log(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Methods, OutOfMemoryExchangeTest,
                         ::testing::Values(OutOfMemoryCase{"native", greeting(kNative)},
                                           OutOfMemoryCase{"caching_sha2", greeting(kCachingSha2)},
                                           OutOfMemoryCase{"ed25519",
                                                           greeting("client_ed25519", kServerCapabilities,
                                                                    kEd25519Scramble)}),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
