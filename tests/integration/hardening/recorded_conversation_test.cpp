// Conversations recorded from the test server and played back into the client from a socket pair,
// all at once, as the conversation fuzzer does: the playback must end exactly as the live run did,
// so the client depends only on the bytes, not on their timing. With CARDROLL_FUZZ_SEED_DIR set,
// the recordings are written there as the fuzzer's seeds (one settings byte, then the server's bytes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/conversation_knobs.h"
#include "mysql/client/connection.h"
#include "mysql/client/connection_pool.h"
#include "mysql/client/database_handle.h"
#include "mysql/client/result_rows.h"
#include "mysql/dsn/connection_string.h"
#include "mysql/net/net_conn.h"
#include "tests/support/mariadb_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::Cell;
using cardroll::testing::Column;
using cardroll::testing::NameResult;
using cardroll::testing::ServerScript;
using cardroll::testing::TestServer;

using namespace cardroll::fuzz;

// The connection string before the knobs are applied. The time limits only keep a broken run from
// hanging: long enough for an RSA exchange on a loaded machine, since a live run that ran out of
// time would not be the conversation it stands for.
std::string baseDsn(const std::string& net, const std::string& addr) {
  // Both roads build their settings from this one string, so besides the knobs they differ only in
  // transport and address.
  return "cards:secret@" + net + "(" + addr + ")/cards?readTimeout=30s&writeTimeout=30s";
}

// How a conversation ended, for comparing the live run with its playback.
struct Ending {
  // Names read before a failure stay in the list, so a run that breaks off is compared by how far
  // it got as well as by its error text.
  std::vector<std::string> names;
  std::string error;  // empty: every row read
  bool operator==(const Ending&) const = default;
};

// Lets GoogleTest print both endings when a comparison fails, where it would otherwise dump raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Ending& ending) {
  out << "{";
  for (const auto& name : ending.names) out << '"' << name << "\" ";
  return out << "error: \"" << ending.error << "\"}";
}

// Shared by the live run and the playback, so both apply the same rule about what counts as an
// ending. A failure can come from scanning a row or from fetching the next one, and both land in
// the same error field.
Ending readAll(mysql::ResultRows& rows) {
  Ending ending;
  while (rows.Next()) {
    std::string_view text;
    if (mysql::Status scanned = rows.ScanText(text); !scanned.ok()) {
      // The first row that cannot be scanned ends the reading. Its error is the one kept, and the
      // result of Close is dropped so that it cannot replace it.
      ending.error = scanned.error().text();
      (void)rows.Close();
      return ending;
    }
    // A string_view owns no bytes, so the text is copied into the list before the next row is
    // fetched.
    ending.names.emplace_back(text);
  }
  // Next returning false means either the end of the rows or a failure, and only Err tells them
  // apart.
  if (rows.Err()) ending.error = rows.Err()->text();
  return ending;
}

constexpr std::string_view kCardQuery = "SELECT Name FROM CardPrinting;";

// The transport is the live server's, so kUnixSocket is not applied: it would name the playback's socket.
Ending liveRun(uint8_t knobs, const std::string& net, const std::string& addr) {
  auto handle = mysql::DatabaseHandle::Open("mysql", baseDsn(net, addr));
  // The playback adds no such prefix, so a failed Open shows up as a mismatch that names its
  // cause.
  if (!handle.ok()) return {{}, "open: " + handle.error().text()};
  // The knobs are set before Ping and Query so that both run under them. The complement is
  // computed as an int, hence the cast back to one byte.
  ApplyKnobs(handle->pool().settings(), static_cast<uint8_t>(knobs & ~kUnixSocket));
  if (mysql::Status pinged = handle->Ping(); !pinged.ok()) return {{}, pinged.error().text()};
  auto rows = handle->Query(kCardQuery);
  if (!rows.ok()) return {{}, rows.error().text()};
  return readAll(*rows);
}

// The fuzzer's road: everything written into a socket pair first, then the client on the other end.
Ending playBack(uint8_t knobs, const std::string& serverBytes) {
  // fds[0] becomes the client's end and fds[1] stands for the server. What the client sends is not
  // read by anyone; fds[1] stays open until the conversation is over, so those writes go into the
  // socket buffer instead of failing on a closed peer.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The client is not reading yet, so a blocking send of a recording larger than the socket buffer
  // would hang here. With MSG_DONTWAIT it comes back short or failed, and the size check reports
  // it. The shutdown that follows lets a client that reads past the recording see end of stream
  // instead of waiting.
  EXPECT_EQ(::send(fds[1], serverBytes.data(), serverBytes.size(), MSG_DONTWAIT),
            static_cast<ssize_t>(serverBytes.size()));
  ::shutdown(fds[1], SHUT_WR);
  bool unix = (knobs & kUnixSocket) != 0;
  // The address only fills in the settings: the conversation runs over the wrapped fds[0], not
  // over a connection dialled to it.
  auto settings = mysql::ParseConnectionString(unix ? baseDsn("unix", kPlaybackSocket)
                                                    : baseDsn("tcp", "127.0.0.1:3306"));
  EXPECT_TRUE(settings.ok());
  ApplyKnobs(*settings, knobs);
  auto pool = std::make_shared<mysql::ConnectionPool>(std::move(settings).value());
  Ending ending;
  // From here the steps must be those of liveRun in the same order (login, ping, card query),
  // because the recorded replies are taken in sequence, whatever the client asked.
  auto connection =
      mysql::Connection::OpenOn(mysql::net::NetConn::WrapSocket(fds[0], unix), pool->settings());
  if (!connection.ok()) {
    ending.error = connection.error().text();
  } else if (mysql::Status pinged = (*connection)->Ping(); !pinged.ok()) {
    ending.error = pinged.error().text();
  } else if (auto head = (*connection)->Query(kCardQuery); !head.ok()) {
    ending.error = head.error().text();
  } else {
    mysql::ResultRows rows(pool, std::move(connection).value(), std::move(head).value());
    ending = readAll(rows);
  }
  ::close(fds[1]);
  return ending;
}

struct Conversation {
  std::string name;  // also the seed's file name
  // Used for the live run and the playback alike, and written as the first byte of the seed.
  uint8_t knobs;
  ServerScript script;
  std::optional<Ending> expected;  // where the live run must end; nullopt: not checked here
};

ServerScript withNames(std::vector<Cell> names) {
  ServerScript script;
  script.cardQuery.result = NameResult(std::move(names));
  return script;
}

// When the two methods differ, the greeting names one and the account needs the other, which makes
// the server switch methods during the login.
ServerScript greetingAndAccount(const std::string& greeting, const std::string& account) {
  ServerScript script = withNames({std::string("Serra Angel"), std::string("Dark Ritual")});
  script.greeting.authMethod = greeting;
  script.account.method = account;
  // The ed25519 login signs a 32-byte scramble, longer than the one the MySQL methods use.
  if (greeting == "client_ed25519") script.greeting.scrambleLength = 32;
  return script;
}

ServerScript fullAuthentication() {
  ServerScript script = greetingAndAccount("caching_sha2_password", "caching_sha2_password");
  script.account.cached = false;
  return script;
}

// Values are given as text whatever the type; only the description of the first column is changed.
ServerScript typedColumn(uint8_t type, uint16_t flags, std::vector<Cell> values) {
  ServerScript script = withNames(std::move(values));
  script.cardQuery.result.columns[0].type = type;
  script.cardQuery.result.columns[0].flags = flags;
  return script;
}

std::vector<Conversation> conversations() {
  std::vector<Conversation> all;
  // Without an expected ending, a conversation is checked only for the playback agreeing with the
  // live run.
  auto add = [&](std::string name, uint8_t knobs, ServerScript script, std::optional<Ending> expected = {}) {
    all.push_back({std::move(name), knobs, std::move(script), std::move(expected)});
  };
  const Ending listed{{"Serra Angel", "Dark Ritual"}, ""};
  add("fast_path", kAskPacketLimit, greetingAndAccount("caching_sha2_password", "caching_sha2_password"));
  // With no knob set there is no packet-limit query, so the recording lacks that reply.
  add("fast_path_without_packet_limit_query", 0,
      greetingAndAccount("caching_sha2_password", "caching_sha2_password"));
  add("full_authentication_rsa", kAskPacketLimit, fullAuthentication(), listed);
  // Same script as the RSA case, but over a Unix socket the client sends the password without
  // asking for the public key, so the server's bytes differ.
  add("full_authentication_unix", kUnixSocket | kAskPacketLimit, fullAuthentication(), listed);
  add("native", kAllowNative | kAskPacketLimit,
      greetingAndAccount("mysql_native_password", "mysql_native_password"), listed);
  add("switch_to_native", kAllowNative | kAskPacketLimit,
      greetingAndAccount("caching_sha2_password", "mysql_native_password"));
  add("sha256_rsa", kAskPacketLimit, greetingAndAccount("sha256_password", "sha256_password"), listed);
  add("ed25519", kAskPacketLimit, greetingAndAccount("client_ed25519", "client_ed25519"), listed);
  add("switch_to_old_password", kAllowOld | kAskPacketLimit,
      greetingAndAccount("caching_sha2_password", "mysql_old_password"), listed);
  add("switch_to_clear_password", kAllowCleartext | kAskPacketLimit,
      greetingAndAccount("caching_sha2_password", "mysql_clear_password"));
  // The NULL in the second row stops the reading: "a" is kept and "c" is never reached.
  add("null_name", kAskPacketLimit, withNames({std::string("a"), std::nullopt, std::string("c")}),
      Ending{{"a"},
             "sql: Scan error on column index 0, name \"Name\": converting NULL to string is unsupported"});
  add("many_rows", kAskPacketLimit | kRejectReadOnly, [] {
    std::vector<Cell> names;
    for (int i = 0; i < 100; ++i) names.emplace_back("card " + std::to_string(i));
    return withNames(names);
  }());
  add("error_in_rows", kAskPacketLimit, [] {
    ServerScript script = withNames({std::string("a"), std::string("b"), std::string("c")});
    script.cardQuery.errorAtRow = 1;
    return script;
  }());
  add("wrong_sequence_in_rows", kAskPacketLimit, [] {
    ServerScript script = withNames({std::string("a"), std::string("b")});
    script.cardQuery.wrongSequenceAtRow = 1;
    return script;
  }());
  // readAll does not ask for a further result set, so "b" does not appear among the names.
  add("more_results", kAskPacketLimit, [] {
    ServerScript script = withNames({std::string("a")});
    script.cardQuery.moreResults = {NameResult({std::string("b")})};
    return script;
  }());
  add("local_file_request", kAskPacketLimit, [] {
    ServerScript script = withNames({});
    script.cardQuery.localFile = "/etc/passwd";
    return script;
  }());
  add("query_error", kAskPacketLimit, [] {
    ServerScript script;
    script.cardQuery.headError =
        cardroll::testing::ErrPacket{1146, "42S02", "Table 'cards.CardPrinting' doesn't exist"};
    return script;
  }());
  add("datetime_parsed", kAskPacketLimit | kParseTime | kColumnsWithAlias,
      typedColumn(12, 0, {std::string("2024-02-29 23:59:59.123456"), std::string("0000-00-00 00:00:00")}));
  add("double_column", kAskPacketLimit, typedColumn(5, 0, {std::string("1e300"), std::string("0.1")}));
  add("unsigned_longlong_column", kAskPacketLimit,
      typedColumn(8, 0x20, {std::string("18446744073709551615")}));
  add("zerofill_int_column", kAskPacketLimit, typedColumn(3, 0x40, {std::string("007")}));
  return all;
}

// The payload length in the header of the packet that starts `framed`.
size_t packetLength(const std::string& framed) {
  // The length is three bytes, lowest first: 05 01 00 gives 5 + 256 = 261. The casts keep a byte
  // of 0x80 or more from turning negative where char is signed. The four header bytes are not
  // counted, so callers add 4, and `framed` must hold at least three bytes.
  return static_cast<uint8_t>(framed[0]) | static_cast<uint8_t>(framed[1]) << 8 |
         static_cast<uint8_t>(framed[2]) << 16;
}

void writeSeed(const std::string& name, uint8_t knobs, const std::string& serverBytes) {
  const char* dir = std::getenv("CARDROLL_FUZZ_SEED_DIR");
  if (dir == nullptr || *dir == '\0') return;
  cardroll::testing::WriteFile(std::string(dir) + "/" + name,
                               std::string(1, static_cast<char>(knobs)) + serverBytes);
}

Ending liveConversation(const Conversation& conversation, std::string& serverBytes) {
  bool unix = (conversation.knobs & kUnixSocket) != 0;
  auto server =
      unix ? TestServer::StartUnix(conversation.script, cardroll::testing::MakeTempDir() + "/test.sock")
           : TestServer::Start(conversation.script);
  Ending live = liveRun(conversation.knobs, unix ? "unix" : "tcp", server->address());
  server->Stop();
  // The live run goes through the pool, which may open another connection after a failure; the
  // bytes taken below are those of the first connection alone.
  EXPECT_EQ(server->ConnectionCount(), 1u) << "a retry would not be one recording";
  serverBytes = server->Connection(0).serverBytes;
  return live;
}

TEST(RecordedConversation, PlaybackEndsAsTheLiveRunDid) {
  for (const Conversation& conversation : conversations()) {
    SCOPED_TRACE(conversation.name);
    std::string serverBytes;
    Ending live = liveConversation(conversation, serverBytes);
    EXPECT_EQ(playBack(conversation.knobs, serverBytes), live);
    // Two runs that fail alike would still compare equal; this check catches a live run that went
    // wrong.
    if (conversation.expected) {
      EXPECT_EQ(live, *conversation.expected) << "the recording is not of the intended run";
    }
    writeSeed(conversation.name, conversation.knobs, serverBytes);
  }
}

// The first framed packet a loopback server sends on a new connection.
std::string firstPacketFrom(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server that accepts but stays silent makes recv fail after five seconds, which ends the
  // loop.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string bytes;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[4096];
    // The size test comes first because packetLength reads the header. With a 74-byte payload the
    // loop goes on until 78 bytes are in; a close, an error or the time limit ends it early.
    for (ssize_t n; (bytes.size() < 4 || bytes.size() < 4 + packetLength(bytes)) &&
                    (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Bytes beyond the first packet are cut off. A failed connect gives an empty string, which the
  // caller's size check turns away.
  return bytes.size() >= 4 ? bytes.substr(0, 4 + packetLength(bytes)) : bytes;
}

// A real MariaDB greeting, followed by the rest of a native-password conversation of the test server.
TEST(RecordedConversation, MariaDbGreetingSeed) {
  const cardroll::testing::MariaDbFixture* fixture = nullptr;
  try {
    fixture = &cardroll::testing::MariaDb();
  } catch (const std::exception& absent) {
    GTEST_SKIP() << absent.what();
  }
  std::string greeting = firstPacketFrom(fixture->port);
  // Four header bytes and at least one of payload, so that the index 4 below exists.
  ASSERT_GE(greeting.size(), 5u);
  ASSERT_EQ(greeting[4], '\x0a') << "protocol version 10";
  ASSERT_NE(greeting.find("MariaDB"), std::string::npos);
  Conversation native{"mariadb_greeting", kAllowNative | kAskPacketLimit,
                      greetingAndAccount("mysql_native_password", "mysql_native_password"), std::nullopt};
  std::string serverBytes;
  liveConversation(native, serverBytes);
  // The test server's own greeting, header included, is cut off and the real one put in its place.
  // The scrambles differ, but the recorded replies are fixed bytes and do not depend on what the
  // client answers, so the login still completes.
  std::string spliced = greeting + serverBytes.substr(4 + packetLength(serverBytes));
  EXPECT_EQ(playBack(native.knobs, spliced), (Ending{{"Serra Angel", "Dark Ritual"}, ""}));
  writeSeed(native.name, native.knobs, spliced);
}

}  // namespace
