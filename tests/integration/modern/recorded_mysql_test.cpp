// Conversations recorded from MySQL 9.7 (tests/data/mysql-9.7/*.packets) held against both sides of
// ours: the program, given the recorded server packets, must send what it sent to the real server,
// and the test server, given the same login, must answer in the same steps (sequence numbers, packet
// kinds, status flags and column definitions), so that a mistake the two share cannot pass unseen.
//
// With CARDROLL_RECORD_DIR set, the conversations are recorded afresh from the fixture into that
// folder, with the server's RSA private key beside them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/connect/loopback_relay.h"
#include "tests/integration/modern/modern_servers.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {
namespace {

const std::string kVectorDir = CARDROLL_SOURCE_DIR "/tests/data/mysql-9.7";
constexpr size_t kHexPerLine = 96;  // lines that a text tool shows whole

struct Packet {
  bool fromServer = false;
  uint8_t sequence = 0;
  std::string payload;
};

// --- The vector files: one packet a line, "S" or "C", the sequence number and the payload in hex,
// a long payload going on in lines that begin with blanks.

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<Packet> readVector(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("no vector file " + path);
  std::vector<Packet> packets;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ' ' && !packets.empty()) {  // the payload goes on
      packets.back().payload += fromHex(line.substr(line.find_first_not_of(' ')));
      continue;
    }
    std::istringstream fields(line);
    std::string side, sequence, payload;
    fields >> side >> sequence >> payload;
    packets.push_back({side == "S", static_cast<uint8_t>(std::stoi(sequence)), fromHex(payload)});
  }
  return packets;
}

// The packets of one side's bytes, in order.
std::vector<Packet> splitPackets(const std::string& bytes, bool fromServer) {
  std::vector<Packet> packets;
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    size_t length = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                    static_cast<size_t>(static_cast<uint8_t>(bytes[at + 2])) << 16;
    if (bytes.size() - at - 4 < length) break;
    packets.push_back({fromServer, static_cast<uint8_t>(bytes[at + 3]), bytes.substr(at + 4, length)});
    at += 4 + length;
  }
  return packets;
}

// Both sides of a relayed conversation as packets, in the order they travelled.
std::vector<Packet> packetsOf(const RelayedConversation& conversation) {
  std::vector<Packet> packets;
  for (const RelayedConversation::Chunk& chunk : conversation.chunks) {
    for (Packet& packet : splitPackets(chunk.bytes, chunk.fromServer)) packets.push_back(std::move(packet));
  }
  return packets;
}

std::string frame(const Packet& packet) {
  size_t length = packet.payload.size();
  std::string out = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                     static_cast<char>((length >> 16) & 0xFF), static_cast<char>(packet.sequence)};
  return out + packet.payload;
}

// --- The conversations -----------------------------------------------------------------------

struct Conversation {
  const char* name;  // also the vector file's name
  std::string user;
  bool flushFirst;  // empty the server's cache of caching_sha2_password before the run
  // What the test server needs to take the same path.
  std::string method;
  bool cached;
};

void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }

const Conversation kConversations[] = {
    {"caching_sha2_full", "vector_user", true, "caching_sha2_password", false},
    {"caching_sha2_fast", "vector_user", false, "caching_sha2_password", true},
    {"sha256", "vector256_user", false, "sha256_password", false},
};

const std::string kPassword = "vector-secret";

std::string configFor(const std::string& user, const std::string& address) {
  return R"({"User": ")" + user + R"(", "Passwd": ")" + kPassword + R"(", "Net": "tcp", "Addr": ")" +
         address + R"(", "DBName": "cards", "ReadTimeout": 20000000000, "Timeout": 20000000000})";
}

ProgramResult runProgram(const std::string& config) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, config);
  RunOptions options;
  options.environment = {"TZ=UTC"};
  options.unset = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
  return RunCardroll(dir, options);
}

// --- The client's side ------------------------------------------------------------------------

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr readPrivateKey(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return PkeyPtr(nullptr, EVP_PKEY_free);
  return PkeyPtr(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// RSA-OAEP (SHA-1) decryption with the recorded server's key; nullopt when it does not decrypt.
std::optional<std::string> decrypt(EVP_PKEY* key, const std::string& cipher) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                      EVP_PKEY_CTX_free);
  size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_decrypt(context.get(), nullptr, &length, in, cipher.size()) <= 0) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                       cipher.size()) <= 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The handshake response with the value of the connection attribute _pid, the one field that
// changes from run to run, replaced by "PID". The attributes close the packet, each a
// length-prefixed key and value, under one length-prefixed total; all lengths here are below 251.
std::string withoutPid(const std::string& response) {
  size_t key = response.find("\x04_pid");
  if (key == std::string::npos || key + 5 >= response.size()) return response;
  size_t valueLength = static_cast<uint8_t>(response[key + 5]);
  std::string out = response.substr(0, key + 5) + "\x03PID" + response.substr(key + 6 + valueLength);
  // The attributes' total length: the byte before the first attribute key (_client_name).
  size_t first = out.find("\x0c_client_name");
  if (first != std::string::npos && first > 0) {
    out[first - 1] = static_cast<char>(static_cast<uint8_t>(out[first - 1]) + 3 - valueLength);
  }
  return out;
}

// Whether the client packet is the password sealed with the server's public key (full logins).
bool isSealedPassword(const Packet& packet) { return packet.payload.size() == 256; }

// Plays the recorded server packets to one client connection and keeps what the client sends.
class Playback {
 public:
  explicit Playback(std::vector<Packet> recorded) : recorded_(std::move(recorded)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Playback() {
    listener_.Stop();
    thread_.join();
  }
  std::string address() const { return listener_.address(); }
  // What the client sent, once the program has ended.
  std::vector<Packet> received() const { return splitPackets(fromClient_, false); }

 private:
  void serve() {
    Fd client = listener_.Accept(std::chrono::seconds(30));
    if (client.get() < 0) return;
    for (const Packet& packet : recorded_) {
      if (packet.fromServer) {
        std::string bytes = frame(packet);
        if (::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
          return;
        }
      } else if (!readPacket(client.get())) {
        return;
      }
    }
    readPacket(client.get());  // a packet the recording did not have, or the end
  }

  // Reads one whole packet into fromClient_; false at the end of the stream.
  bool readPacket(int fd) {
    std::string header = readExactly(fd, 4);
    if (header.size() < 4) return false;
    size_t length = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8 |
                    static_cast<size_t>(static_cast<uint8_t>(header[2])) << 16;
    std::string payload = readExactly(fd, length);
    fromClient_ += header + payload;
    return payload.size() == length;
  }

  static std::string readExactly(int fd, size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
      ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  std::vector<Packet> recorded_;
  LoopbackListener listener_;
  std::string fromClient_;
  std::thread thread_;
};

class RecordedMySqlTest : public ::testing::TestWithParam<Conversation> {};

TEST_P(RecordedMySqlTest, TheProgramSendsWhatItSentToTheRealServer) {
  const Conversation& c = GetParam();
  std::vector<Packet> recorded = readVector(kVectorDir + "/" + c.name + ".packets");
  PkeyPtr key = readPrivateKey(kVectorDir + "/private_key.pem");
  ASSERT_TRUE(key) << "no private key in " << kVectorDir;
  std::vector<Packet> expected;
  for (const Packet& packet : recorded) {
    if (!packet.fromServer) expected.push_back(packet);
  }

  Playback playback(recorded);
  ProgramResult run = runProgram(configFor(c.user, playback.address()));
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << run.err;
  EXPECT_EQ(run.out, kCards);
  std::vector<Packet> sent = playback.received();

  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("client packet " + std::to_string(i));
    EXPECT_EQ(int{sent[i].sequence}, int{expected[i].sequence});
    if (i == 0) {
      EXPECT_EQ(toHex(withoutPid(sent[i].payload)), toHex(withoutPid(expected[i].payload)));
    } else if (isSealedPassword(expected[i])) {
      // Sealed with random padding: what it seals must be the same.
      std::optional<std::string> mine = decrypt(key.get(), sent[i].payload);
      std::optional<std::string> theirs = decrypt(key.get(), expected[i].payload);
      ASSERT_TRUE(mine.has_value()) << "the client's sealed password does not decrypt";
      ASSERT_TRUE(theirs.has_value());
      EXPECT_EQ(toHex(*mine), toHex(*theirs));
    } else {
      EXPECT_EQ(toHex(sent[i].payload), toHex(expected[i].payload));
    }
  }
}

std::string withStatus(const std::string& kind, const std::string& p, size_t at) {
  auto byte = [&](size_t i) { return i < p.size() ? static_cast<unsigned>(static_cast<uint8_t>(p[i])) : 0u; };
  return kind + " status " + std::to_string(byte(at) | byte(at + 1) << 8);
}

// A column definition by what the server says of the column: the character set, type and flags
// just before its two bytes of decimals and filler... at the end of the packet.
std::string columnStep(const std::string& p) {
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(p[i])); };
  size_t end = p.size() - 2;  // the two bytes of filler
  if (p.size() < 14) return "column?";
  return "column charset " + std::to_string(byte(end - 10) | byte(end - 9) << 8) + " type " +
         std::to_string(byte(end - 4)) + " flags " + std::to_string(byte(end - 3) | byte(end - 2) << 8);
}

// The steps of the server's side of a conversation, for comparing two servers whose values differ:
// each packet as its sequence number and kind (the greeting, an authentication switch or "more
// data" packet with its first byte, an OK or EOF with its status flags, an ERR, a result set's
// column count, column definitions and rows). All lengths here are below 251.
std::vector<std::string> serverSteps(const std::vector<Packet>& packets) {
  enum class Phase { kLogin, kAnswer, kColumns, kRows } phase = Phase::kLogin;
  std::vector<std::string> steps;
  for (const Packet& packet : packets) {
    const std::string& p = packet.payload;
    uint8_t first = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
    std::string step;
    switch (phase) {
      case Phase::kLogin:
        if (first == 0x0A && steps.empty())
          step = "greeting";
        else if (first == 0x01)
          step = "more data " + std::to_string(p.size() == 2 ? static_cast<uint8_t>(p[1]) : 0) +
                 (p.size() > 2 ? " and key" : "");
        else if (first == 0xFE)
          step = "switch";
        else if (first == 0x00)
          step = withStatus("OK", p, 3), phase = Phase::kAnswer;
        else
          step = "ERR";
        break;
      case Phase::kAnswer:
        if (first == 0x00)
          step = withStatus("OK", p, 3);
        else if (first == 0xFF)
          step = "ERR";
        else
          step = "columns " + std::to_string(first), phase = Phase::kColumns;
        break;
      case Phase::kColumns:
        if (first == 0xFE && p.size() < 9)
          step = withStatus("EOF", p, 3), phase = Phase::kRows;
        else
          step = columnStep(p);
        break;
      case Phase::kRows:
        if (first == 0xFE && p.size() < 9)
          step = withStatus("EOF", p, 3), phase = Phase::kAnswer;
        else
          step = "row";
        break;
    }
    steps.push_back(std::to_string(packet.sequence) + ": " + step);
  }
  return steps;
}

TEST_P(RecordedMySqlTest, TheTestServerAnswersInTheSameSteps) {
  const Conversation& c = GetParam();
  std::vector<Packet> recorded = readVector(kVectorDir + "/" + c.name + ".packets");
  ServerScript script;
  script.account.user = c.user;
  script.account.password = kPassword;
  script.account.method = c.method;
  script.account.cached = c.cached;
  script.greeting.authMethod = "caching_sha2_password";
  script.cardQuery.result = NameResult({"Lightning Bolt", "Counterspell", "\xC3\x86ther Vial"});
  // The recorded table's column: VARCHAR(255) NOT NULL, no default, in the connection's character set.
  script.cardQuery.result.columns[0].flags = 0x1001;
  auto server = TestServer::Start(script);
  ProgramResult run = runProgram(configFor(c.user, server->address()));
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe() << "\n" << run.err;
  ASSERT_TRUE(server->WaitForIdle());
  ASSERT_EQ(server->ConnectionCount(), 1u);
  ConnectionRecord record = server->Connection(0);
  // The client's packets come from the record in order; only the server's steps are compared, with
  // the client's packets as the boundaries between result sets.
  std::vector<Packet> ours = splitPackets(record.serverBytes, true);
  std::vector<Packet> theirs;
  for (const Packet& packet : recorded) {
    if (packet.fromServer) theirs.push_back(packet);
  }
  EXPECT_EQ(serverSteps(ours), serverSteps(theirs));
}

INSTANTIATE_TEST_SUITE_P(MySql97, RecordedMySqlTest, ::testing::ValuesIn(kConversations), NameAfterCase());

// Records the conversations afresh when CARDROLL_RECORD_DIR names a folder.
TEST(RecordMySqlConversations, IntoTheFolderAsked) {
  const char* into = std::getenv("CARDROLL_RECORD_DIR");
  if (into == nullptr || *into == '\0') GTEST_SKIP() << "CARDROLL_RECORD_DIR not set: nothing to record";
  SKIP_WITHOUT_SERVER(Server::kMySql);
  const RootServer& server = ServerOf(Server::kMySql);
  for (const Conversation& c : kConversations) {
    if (c.flushFirst) RunRootSql(server, "FLUSH PRIVILEGES;");
    LoopbackRelay relay(static_cast<uint16_t>(server.port));
    ProgramResult run = runProgram(configFor(c.user, relay.address()));
    ASSERT_TRUE(run.ExitedWith(0)) << run.err;
    // Each packet was kept before it was passed on, so all have been kept once the program has ended.
    std::vector<RelayedConversation> conversations = relay.conversations();
    ASSERT_EQ(conversations.size(), 1u);
    std::ofstream file(std::string(into) + "/" + c.name + ".packets");
    file << "# " << c.name << ": cardroll against MySQL " << server.version
         << ", one packet a line (a long one going on in indented lines)\n";
    for (const Packet& packet : packetsOf(conversations[0])) {
      std::string hex = toHex(packet.payload);
      file << (packet.fromServer ? "S " : "C ") << int{packet.sequence} << " " << hex.substr(0, kHexPerLine)
           << "\n";
      for (size_t at = kHexPerLine; at < hex.size(); at += kHexPerLine) {
        file << "  " << hex.substr(at, kHexPerLine) << "\n";
      }
    }
  }
  std::ifstream key(server.certDir + "/../data/private_key.pem");
  std::ofstream(std::string(into) + "/private_key.pem") << key.rdbuf();
}

}  // namespace
}  // namespace cardroll::testing
