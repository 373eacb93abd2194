// Logins watched through a loopback relay: which path caching_sha2_password takes on MySQL 9.7 (the
// full one with the RSA key, the fast one while the server holds the account in its cache, the full
// one again after FLUSH PRIVILEGES), and a certificate that does not name the address dialled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/integration/connect/loopback_relay.h"
#include "tests/integration/modern/modern_servers.h"

namespace cardroll::testing {
namespace {

// The payloads of the packets that `bytes` (one side of a conversation) holds, in order; a packet
// cut off at the end is left out.
std::vector<std::string> Payloads(const std::string& bytes) {
  std::vector<std::string> payloads;
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    size_t length = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                    static_cast<size_t>(static_cast<uint8_t>(bytes[at + 2])) << 16;
    if (bytes.size() - at - 4 < length) break;
    payloads.push_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  return payloads;
}

enum class Sha2Path { kFast, kFull, kNeither };

// The path the server chose in the login of `conversation`: its first "more data" packet of one
// byte, 3 for the fast path and 4 for the full one, before the login's OK packet.
Sha2Path PathOf(const RelayedConversation& conversation) {
  std::vector<std::string> fromServer = Payloads(conversation.From(true));
  for (size_t i = 1; i < fromServer.size(); ++i) {  // the greeting comes first
    const std::string& payload = fromServer[i];
    if (payload == std::string("\x01\x03", 2)) return Sha2Path::kFast;
    if (payload == std::string("\x01\x04", 2)) return Sha2Path::kFull;
    if (!payload.empty() && (payload[0] == '\x00' || payload[0] == '\xFF')) break;
  }
  return Sha2Path::kNeither;
}

const char* Describe(Sha2Path path) {
  switch (path) {
    case Sha2Path::kFast:
      return "fast";
    case Sha2Path::kFull:
      return "full";
    case Sha2Path::kNeither:
      break;
  }
  return "neither";
}

// Only this test logs in as sha2_cache_user and only this test flushes the server's cache, so the
// path of each run is known whatever other tests run beside it.
TEST(RelayedLoginTest, CachingSha2TakesTheFastPathUntilThePrivilegesAreFlushed) {
  SKIP_WITHOUT_SERVER(Server::kMySql);
  const RootServer& server = ServerOf(Server::kMySql);
  LoopbackRelay relay(static_cast<uint16_t>(server.port));
  const std::string config =
      "{\"User\": \"sha2_cache_user\", \"Passwd\": \"cache-secret\", \"Net\": \"tcp\", "
      "\"Addr\": \"" +
      relay.address() + "\", \"DBName\": \"cards\"}";
  RunRootSql(server, "FLUSH PRIVILEGES;");
  struct Step {
    const char* what;
    bool flushFirst;
    Sha2Path expected;
  };
  const Step steps[] = {{"first run", false, Sha2Path::kFull},
                        {"second run", false, Sha2Path::kFast},
                        {"third run", false, Sha2Path::kFast},
                        {"after FLUSH PRIVILEGES", true, Sha2Path::kFull},
                        {"after that", false, Sha2Path::kFast}};
  size_t conversation = 0;
  for (const Step& step : steps) {
    if (step.flushFirst) RunRootSql(server, "FLUSH PRIVILEGES;");
    ProgramResult run = RunAgainst(server, config, Trust::kSystem);
    EXPECT_TRUE(run.ExitedWith(0)) << step.what << ": " << run.Describe() << "\n" << run.err;
    EXPECT_EQ(run.out, kCards) << step.what;
    std::vector<RelayedConversation> conversations = relay.conversations();
    ASSERT_EQ(conversations.size(), conversation + 1) << step.what << ": one connection a run";
    EXPECT_STREQ(Describe(PathOf(conversations[conversation])), Describe(step.expected)) << step.what;
    ++conversation;
  }
}

// The certificate names localhost and 127.0.0.1; the same server reached through 127.0.0.2 is not
// the one it names.
TEST(RelayedLoginTest, CertificateForAnotherAddressIsRefused) {
  for (Server which : {Server::kMySql, Server::kMariaDb}) {
    SCOPED_TRACE(ServerName(which));
    SKIP_WITHOUT_SERVER(which);
    const RootServer& server = ServerOf(which);
    LoopbackRelay relay(static_cast<uint16_t>(server.port), "127.0.0.2");
    ProgramResult run = RunAgainst(server,
                                   "{\"User\": \"sha2_user\", \"Passwd\": \"sha2-secret\", \"Net\": \"tcp\", "
                                   "\"Addr\": \"" +
                                       relay.address() +
                                       "\", \"DBName\": \"cards\", \"TLSConfig\": \"true\", "
                                       "\"AllowNativePasswords\": true}",
                                   Trust::kTestCa);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.ExitedWith(1)) << run.Describe();
    EXPECT_EQ(Messages(run.err),
              std::vector<std::string>{"tls: certificate verify failed: IP address mismatch"});
  }
}

}  // namespace
}  // namespace cardroll::testing
