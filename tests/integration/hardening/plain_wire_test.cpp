// What goes over the wire unencrypted: a proxy between the program and the test server keeps every
// byte the client sends. The password never travels in clear over plain TCP unless the settings
// permit exactly that, and with TLS only the 32-byte SSL request precedes the TLS handshake.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/loopback_listener.h"
#include "tests/support/run_program.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::ProgramResult;
using cardroll::testing::RunOptions;
using cardroll::testing::ServerScript;
using cardroll::testing::TestServer;
using namespace std::chrono_literals;

// This value goes into both the server's account and the program's config, so a login can succeed,
// and any match for it in the recorded bytes is the password in clear.
constexpr char kPassword[] = "wire-secret-41";

// Forwards the connections it accepts on a loopback port, one after the other, to the upstream
// port, and keeps what the clients sent.
class RecordingProxy {
 public:
  // The thread starts in the constructor's body, when every member already exists, because serve()
  // uses the listener, the stop flag and the mutex at once.
  explicit RecordingProxy(uint16_t upstream) : upstream_(upstream) {
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set first so that both loops end at their next check, and the
  // join comes before the members the thread uses are destroyed. A relay still running notices the
  // flag within its 100 ms poll.
  ~RecordingProxy() {
    stop_ = true;
    listener_.Stop();
    thread_.join();
  }

  uint16_t port() const { return listener_.port(); }
  // Returns a copy made under the lock, since the proxy's thread may still be appending.
  std::string clientBytes() const {
    std::lock_guard lock(mutex_);
    return clientBytes_;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void serve() {
    while (!stop_) {
      // The short limit lets the loop look at stop_ again when nobody dials. release() hands the
      // descriptor over to this loop, which closes it after the relay.
      int client = listener_.Accept(100ms).release();
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = loopback(upstream_);
      // If the upstream refuses, the relay is skipped and both sockets are closed, so the client
      // sees its connection end instead of hanging.
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        relay(client, server);
      ::close(server);
      ::close(client);
    }
  }

  // Until either side ends the connection.
  void relay(int client, int server) {
    char buffer[16384];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // A timeout and an interrupted poll are treated alike: go round again and check stop_.
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int side = 0; side < 2; ++side) {
        // Any event counts, not only POLLIN: after a hang-up or an error recv returns 0 or -1, and
        // that ends the relay.
        if (fds[side].revents == 0) continue;
        ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        // Side 0 is the client. Its bytes are kept before they are forwarded, so whatever the
        // server has received is already in the recording.
        if (side == 0) {
          std::lock_guard lock(mutex_);
          clientBytes_.append(buffer, static_cast<size_t>(n));
        }
        // A short send ends the relay, as nothing resumes it. MSG_NOSIGNAL turns a write to a
        // closed peer into an error, where SIGPIPE would kill the test process.
        if (::send(fds[1 - side].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  uint16_t upstream_;
  cardroll::testing::LoopbackListener listener_{"127.0.0.1", 8};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string clientBytes_;
  std::thread thread_;
};

// One run seen from three places: the program's exit and output, the bytes at the proxy, and the
// server's own records.
struct WireRun {
  ProgramResult program;
  std::string clientBytes;
  std::vector<cardroll::testing::ConnectionRecord> records;
};

// The program is given the proxy's port, never the server's. extraConfig is pasted in just before
// the closing brace, so it must be empty or begin with a comma.
WireRun runThroughProxy(ServerScript script, const std::string& extraConfig) {
  script.account.password = kPassword;
  script.cardQuery.result = cardroll::testing::NameResult({std::string("Mox Pearl")});
  auto server = TestServer::Start(script);
  RecordingProxy proxy(server->port());
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(
      dir, R"({"User":"cards","Passwd":")" + std::string(kPassword) + R"(","Net":"tcp","Addr":"127.0.0.1:)" +
               std::to_string(proxy.port()) + R"(","DBName":"cards","ReadTimeout":3000000000)" + extraConfig +
               "}");
  RunOptions options;
  options.timeLimit = 20s;
  options.environment = {"SSL_CERT_FILE=" + TestServer::CaCertificatePath()};
  WireRun run{cardroll::testing::RunCardroll(dir, options), {}, {}};
  // The program has ended, but its last bytes may still be passing through the proxy. The
  // recording and the records are read only after this wait.
  server->WaitForIdle(2s);
  run.clientBytes = proxy.clientBytes();
  run.records = server->Records();
  return run;
}

std::string lastLine(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Without a newline rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text. The
  // 20 characters dropped next are the stamp, as in "2024/01/01 00:00:00 ".
  std::string line = text.substr(text.rfind('\n') + 1);
  return line.size() > 20 ? line.substr(20) : line;
}

// Where the two names differ, the server has to switch the client from the greeting's method to
// the account's. With cached false, caching_sha2_password goes through full authentication.
ServerScript methods(const std::string& greeting, const std::string& account, bool cached = true) {
  ServerScript script;
  script.greeting.authMethod = greeting;
  script.account.method = account;
  script.account.cached = cached;
  return script;
}

struct PlainCase {
  std::string name;
  ServerScript script;
  std::string extraConfig;
  std::string failure;  // message of the fatal report; empty: the names are listed
  bool passwordInClear;
};

const std::string kClearRefused =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

TEST(PlainWire, PasswordTravelsInClearOnlyWhenClearTextIsAllowed) {
  // The second and third cases differ only in AllowNativePasswords, which changes the refusal
  // expected. The last case is the one that must show the password; it also proves that the
  // recording would catch it in the others.
  const PlainCase cases[] = {
      {"switch to clear text, not allowed", methods("caching_sha2_password", "mysql_clear_password"), "",
       kClearRefused, false},
      {"clear text in the greeting, not allowed", methods("mysql_clear_password", "mysql_clear_password"), "",
       "this user requires mysql native password authentication", false},
      {"clear text in the greeting, native allowed instead",
       methods("mysql_clear_password", "mysql_clear_password"), R"(,"AllowNativePasswords":true)",
       kClearRefused, false},
      {"caching_sha2 full authentication over TCP",
       methods("caching_sha2_password", "caching_sha2_password", false), "", "", false},
      {"sha256_password over TCP", methods("sha256_password", "sha256_password"), "", "", false},
      {"native password", methods("mysql_native_password", "mysql_native_password"),
       R"(,"AllowNativePasswords":true)", "", false},
      {"switch to clear text, allowed", methods("caching_sha2_password", "mysql_clear_password"),
       R"(,"AllowCleartextPasswords":true)", "", true},
  };
  for (const PlainCase& plain : cases) {
    SCOPED_TRACE(plain.name);
    WireRun run = runThroughProxy(plain.script, plain.extraConfig);
    if (plain.failure.empty()) {
      EXPECT_TRUE(run.program.ExitedWith(0)) << run.program.err;
      EXPECT_EQ(run.program.out, "Mox Pearl\n");
    } else {
      EXPECT_TRUE(run.program.ExitedWith(1)) << run.program.Describe();
      EXPECT_EQ(lastLine(run.program.err), plain.failure) << run.program.err;
    }
    // Compares two booleans, so a password missing where it is permitted fails just as one that
    // leaks.
    EXPECT_EQ(run.clientBytes.find(kPassword) != std::string::npos, plain.passwordInClear);
    cardroll::testing::ExpectNoSecrets(run.program.err, {kPassword});
  }
}

bool startsTlsHandshake(const std::string& bytes) {
  return bytes.size() >= 3 && bytes[0] == '\x16' && bytes[1] == '\x03';
}

// With TLS the only clear bytes before the TLS handshake are the SSL request: header, then the
// 32 bytes of capabilities, packet size, character set and filler; the handshake response, the
// password of full authentication and the query all travel inside TLS.
TEST(PlainWire, OnlyTheSslRequestPrecedesTls) {
  // Full authentication is forced because it makes the client send the password itself, which the
  // search below must then not find.
  ServerScript script = methods("caching_sha2_password", "caching_sha2_password", false);
  script.tls = true;
  WireRun run = runThroughProxy(script, R"(,"TLSConfig":"true")");
  EXPECT_TRUE(run.program.ExitedWith(0)) << run.program.err;
  EXPECT_EQ(run.program.out, "Mox Pearl\n");
  const std::string& bytes = run.clientBytes;
  // 4 header bytes, 32 of payload and the 3 that startsTlsHandshake needs. This is fatal because
  // the fixed offsets below rely on it.
  ASSERT_GE(bytes.size(), 36u + 3u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x20\x00\x00\x01", 4)) << "32-byte payload, sequence 1";
  // Little-endian. Each char is made unsigned first, or a byte from 0x80 up would spread its sign
  // over the higher bits.
  uint32_t capabilities = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8 |
                          static_cast<uint8_t>(bytes[6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24;
  EXPECT_NE(capabilities & 0x800, 0u) << "CLIENT_SSL";
  // Offset 13 is 4 bytes of header, 4 of capabilities, 4 of packet size and 1 of character set;
  // the 23 filler bytes then end at 36.
  EXPECT_EQ(bytes.substr(13, 23), std::string(23, '\0'));
  EXPECT_TRUE(startsTlsHandshake(bytes.substr(36))) << "the next byte begins a TLS record";
  EXPECT_EQ(bytes.find(kPassword), std::string::npos);
  EXPECT_EQ(bytes.find("cards"), std::string::npos) << "user and database travel inside TLS";
  EXPECT_EQ(bytes.find("SELECT"), std::string::npos);
  // The records show that the login was completed, so the searches above did not come up empty
  // merely because the connection broke early.
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_TRUE(run.records[0].sslRequested);
  EXPECT_TRUE(run.records[0].handshakeReceived);
  EXPECT_TRUE(run.records[0].authenticated);
  EXPECT_EQ(run.records[0].user, "cards");
}

}  // namespace

namespace {

// The scan itself: it must see a password in a stderr, and not take short or ambiguous ones.
TEST(SecretScan, ConfigSecretsAreThePasswordAndTheHead) {
  using cardroll::testing::ConfigSecrets;
  struct Case {
    std::string json;
    std::vector<std::string> secrets;
  };
  // Key order and blanks make no difference. A password of five letters, one written with an
  // escape, and one equal to the user name each yield no secrets.
  const Case cases[] = {
      {R"({"User":"reader","Passwd":"hunter22"})", {"hunter22", "reader:hunter22@"}},
      {R"({"Passwd" : "hunter22", "User":"reader"})", {"hunter22", "reader:hunter22@"}},
      {R"({"User":"reader","Passwd":"short"})", {}},
      {R"({"User":"reader","Passwd":"hun\"ter22"})", {}},
      {R"({"User":"cardsdb","Passwd":"cardsdb"})", {}},
      {R"({"User":"reader"})", {}},
  };
  for (const Case& config : cases) {
    EXPECT_EQ(ConfigSecrets(config.json), config.secrets) << config.json;
  }
}

TEST(SecretScan, AFoundSecretFailsTheTest) {
  // The macro passes only if the scan reports exactly one non-fatal failure containing this text;
  // "hunter22" has the 8 bytes it names. The call after it stands outside the macro, so a false
  // alarm there fails the test.
  EXPECT_NONFATAL_FAILURE(
      cardroll::testing::ExpectNoSecrets("2024/01/01 00:00:00 dial reader:hunter22@tcp\n", {"hunter22"}),
      "a secret (8 bytes) shows");
  cardroll::testing::ExpectNoSecrets("2024/01/01 00:00:00 invalid connection\n", {"hunter22"});
}

}  // namespace
