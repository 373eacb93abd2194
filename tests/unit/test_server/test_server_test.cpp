// The test server's scripted behaviour, probed with a raw client.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <functional>

#include <chrono>
#include <thread>

#include "tests/support/thread_state.h"
#include "tests/unit/test_server/raw_client.h"

namespace cardroll::testing {
namespace {

constexpr char kCardQuery[] = "SELECT Name FROM CardPrinting;";

// Checks the greeting with and without TLS, with both scramble lengths, and without any method
// name, which ParseGreeting reports as an empty string.
TEST(TestServerGreeting, DefaultGreetingOffersWhatTheClientNeeds) {
  struct Case {
    bool tls;
    std::optional<std::string> method;
    size_t scrambleLength;
  };
  for (const Case& c : {Case{false, "caching_sha2_password", 20}, Case{true, "client_ed25519", 32},
                        Case{false, std::nullopt, 20}}) {
    ServerScript script;
    script.tls = c.tls;
    script.greeting.authMethod = c.method;
    script.greeting.scrambleLength = c.scrambleLength;
    auto server = TestServer::Start(script);
    RawClient client(server->port());
    std::optional<RawPacket> packet = client.Read();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->sequence, 0);
    Greeting greeting = RawClient::ParseGreeting(packet->payload);
    EXPECT_EQ(greeting.protocolVersion, 10);
    EXPECT_EQ(greeting.capabilities, DefaultServerCapabilities(c.tls));
    // 0x800 is the SSL capability bit; a client asks for TLS only if the greeting offers it.
    EXPECT_EQ((greeting.capabilities & 0x800) != 0, c.tls);
    EXPECT_EQ(greeting.capabilities & 0x1000000u, 0u) << "classic EOF packets only";
    EXPECT_EQ(greeting.method, c.method.value_or(""));
    EXPECT_EQ(greeting.scramble.size(), c.scrambleLength);
    // The scramble is sent with a closing NUL, so a zero byte inside it would make clients that
    // treat it as a C string cut it short.
    EXPECT_EQ(greeting.scramble.find('\0'), std::string::npos);
  }
}

TEST(TestServerGreeting, ScriptedErrorOrCloseReplacesTheGreeting) {
  ServerScript script;
  script.greeting.error = ErrPacket{1040, "08004", "Too many connections"};
  auto server = TestServer::Start(script);
  RawClient client(server->port());
  std::optional<RawPacket> packet = client.Read();
  ASSERT_TRUE(packet);
  // An ERR payload is 0xFF, the code in little-endian order, '#' with the five-character state,
  // then the text. 1040 is 0x0410 and so travels as 10 04.
  EXPECT_EQ(packet->payload, "\xFF\x10\x04#08004Too many connections");
  EXPECT_FALSE(client.Read());

  ServerScript closing;
  // First(2) covers connections 0 and 1, so the third probe is the one that gets a greeting.
  // Connections closed at once still count, which makes the total 3.
  closing.greeting.closeAtOnce = Connections::First(2);
  auto server2 = TestServer::Start(closing);
  for (int i = 0; i < 3; ++i) {
    RawClient probe(server2->port());
    EXPECT_EQ(probe.Read().has_value(), i == 2) << "connection " << i;
  }
  EXPECT_EQ(server2->ConnectionCount(), 3u);
}

// Sends a handshake response with known fields and checks that each arrives in the connection
// record. The client lives in an inner scope so that its socket is closed before the record is
// examined.
TEST(TestServerLogin, RecordsTheHandshakeResponse) {
  auto server = TestServer::Start(ClearTextScript());
  {
    RawClient client(server->port());
    ASSERT_TRUE(client.Read());
    // An empty value, a repeated key and a value with a colon: the record has to keep pairs in
    // order and must not merge them as a map would.
    std::string attributes = RawClient::LenencText("_os") + RawClient::LenencText("linux") +
                             RawClient::LenencText("k") + RawClient::LenencText("") +
                             RawClient::LenencText("k") + RawClient::LenencText("v:w");
    client.SendHandshake("mysql_clear_password", std::string("secret") + '\0', attributes);
    std::optional<RawPacket> ok = client.Read();
    ASSERT_TRUE(ok);
    // Sequence numbers run on through the login: greeting 0, handshake response 1, OK 2. The ping
    // below starts a new exchange at 0, so its answer carries 1.
    EXPECT_EQ(ok->sequence, 2);
    EXPECT_EQ(ok->payload[0], '\0');
    client.Send(0, "\x0E");
    std::optional<RawPacket> pong = client.Read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->sequence, 1);
    // 0x01 is the quit command. It has no answer; the server just closes the connection.
    client.Send(0, "\x01");
    EXPECT_FALSE(client.Read());
  }
  ASSERT_TRUE(server->WaitForIdle());
  ConnectionRecord record = server->Connection(0);
  EXPECT_FALSE(record.sslRequested);
  EXPECT_EQ(record.capabilities, 0x1AA289u);
  EXPECT_EQ(record.maxPacketSize, 0u);
  EXPECT_EQ(record.charset, 45);
  EXPECT_EQ(record.user, "cards");
  // The recorded answer includes the NUL that ends a clear-text password.
  EXPECT_EQ(record.authResponse, std::string("secret") + '\0');
  EXPECT_EQ(record.database, "cards");
  EXPECT_EQ(record.authMethod, "mysql_clear_password");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(record.attributes, (Pairs{{"_os", "linux"}, {"k", ""}, {"k", "v:w"}}));
  // The handshake response is kept in fields of its own, so the packet list holds just the ping
  // and the quit.
  ASSERT_EQ(record.packets.size(), 2u);
  EXPECT_EQ(record.packets[0].payload, "\x0E");
  EXPECT_EQ(record.packets[1].payload, "\x01");
  EXPECT_TRUE(record.authenticated);
  EXPECT_TRUE(record.closedByClient);
  EXPECT_TRUE(record.Received(0x0E));
  EXPECT_FALSE(record.Received(0x03));
}

// The wrong answers differ from "secret" in the case of one letter or lack the last one, so a
// comparison that ignores case or stops at the shorter length would fail here.
TEST(TestServerLogin, ChecksUserAndAnswer) {
  struct Case {
    const char* name;
    std::string method;
    std::string answer;
    bool accepted;
  };
  const Case cases[] = {
      {"right", "mysql_clear_password", std::string("secret") + '\0', true},
      {"wrong password", "mysql_clear_password", std::string("secreT") + '\0', false},
      {"prefix only", "mysql_clear_password", std::string("secre") + '\0', false},
  };
  for (const Case& c : cases) {
    auto server = TestServer::Start(ClearTextScript());
    RawClient client(server->port());
    ASSERT_TRUE(client.Read());
    client.SendHandshake(c.method, c.answer);
    std::optional<RawPacket> answer = client.Read();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->payload[0] == '\0', c.accepted) << c.name;
    if (!c.accepted) {
      // 1045 is 0x0415, sent as 15 04. Nine bytes cover the 0xFF marker, the code, '#' and the
      // state 28000. After the refusal the server ends the connection.
      EXPECT_EQ(answer->payload.substr(0, 9), "\xFF\x15\x04#28000") << c.name;
      EXPECT_FALSE(client.Read()) << c.name;
    }
  }
}

// The client answers the greeting's method correctly, but the account uses another one, so the
// server must reply with a switch request instead of OK.
TEST(TestServerLogin, SwitchesToTheAccountsMethod) {
  struct Case {
    std::string method;
    bool shortForm;
    std::string expected;  // switch packet without its scramble
  };
  // The client_ed25519 literal is split because 'c' is a hex digit and would otherwise be read as
  // part of the \xFE escape. The short form for mysql_old_password is the lone 0xFE byte without a
  // method name.
  const Case cases[] = {
      {"mysql_native_password", false, "\xFEmysql_native_password"},
      {"client_ed25519", false,
       "\xFE"
       "client_ed25519"},
      {"mysql_old_password", true, "\xFE"},
      {"some_unknown_method", false, "\xFEsome_unknown_method"},
  };
  for (const Case& c : cases) {
    ServerScript script = ClearTextScript();
    script.account.method = c.method;
    script.account.oldPasswordShortSwitch = c.shortForm;
    auto server = TestServer::Start(script);
    RawClient client(server->port());
    ASSERT_TRUE(client.Read());
    client.SendHandshake("mysql_clear_password", std::string("secret") + '\0');
    std::optional<RawPacket> request = client.Read();
    ASSERT_TRUE(request) << c.method;
    EXPECT_EQ(request->sequence, 2);
    EXPECT_EQ(request->payload.substr(0, c.expected.size()), c.expected) << c.method;
    if (c.method == "client_ed25519") {
      // After the name come one NUL and 32 scramble bytes, with no closing NUL in this method's
      // switch request.
      EXPECT_EQ(request->payload.size(), c.expected.size() + 1 + 32);
    }
    // The answer to the switch request continues the login at sequence 3. No method accepts this
    // text, not even one the server does not know.
    client.Send(3, "nonsense");
    std::optional<RawPacket> refusal = client.Read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload.substr(0, 3), "\xFF\x15\x04") << c.method;
  }
}

// The RSA exchange up to the point a test client would encrypt.
TEST(TestServerLogin, ScriptedKeyAnswers) {
  struct Case {
    const char* name;
    std::string method;
    KeyAnswer keyAnswer;
    std::optional<uint8_t> badContinuation;
    std::string firstAnswer;  // after the handshake response
    std::string expectedPrefix;
    bool pem;
  };
  // caching_sha2_password asks for the RSA key with 0x02 in a packet of its own. sha256_password
  // asks with 0x01 as its answer in the handshake response, and therefore skips one round trip.
  const std::string keyRequest = "\x02";
  // 0x01 0x04 tells the client to go on with full authentication. The bad-continuation case puts
  // 0x05 in place of the 0x04 and ends there, so its key prefix is empty and not looked at.
  const Case cases[] = {
      {"sha2 key", "caching_sha2_password", KeyAnswer::Pem, std::nullopt, "\x01\x04",
       "\x01-----BEGIN PUBLIC KEY-----", true},
      {"sha2 not 0x01", "caching_sha2_password", KeyAnswer::NotStartingWith01, std::nullopt, "\x01\x04",
       "\x02-----BEGIN", false},
      {"sha2 no pem", "caching_sha2_password", KeyAnswer::NoPem, std::nullopt, "\x01\x04", "\x01this", false},
      {"sha2 bad continuation", "caching_sha2_password", KeyAnswer::Pem, 0x05, "\x01\x05", "", false},
      {"sha256 key", "sha256_password", KeyAnswer::Pem, std::nullopt, "", "\x01-----BEGIN PUBLIC KEY-----",
       true},
      {"sha256 no pem", "sha256_password", KeyAnswer::NoPem, std::nullopt, "", "\x01this", false},
  };
  for (const Case& c : cases) {
    ServerScript script;
    script.greeting.authMethod = c.method;
    script.account.method = c.method;
    // A cached account could finish with the fast exchange and would not get as far as the key.
    script.account.cached = false;
    script.account.keyAnswer = c.keyAnswer;
    script.account.badContinuation = c.badContinuation;
    auto server = TestServer::Start(script);
    RawClient client(server->port());
    ASSERT_TRUE(client.Read());
    bool sha256 = c.method == "sha256_password";
    client.SendHandshake(c.method, sha256 ? "\x01" : std::string(32, 'x'));
    // For sha256_password the key arrives as packet 2, so the client goes on with 3. For
    // caching_sha2_password the order is 2 continuation, 3 key request, 4 key, so the password
    // goes out as 5.
    uint8_t next = 3;
    if (!sha256) {
      std::optional<RawPacket> more = client.Read();
      ASSERT_TRUE(more) << c.name;
      EXPECT_EQ(more->payload, c.firstAnswer) << c.name;
      if (c.badContinuation) continue;
      client.Send(3, keyRequest);
      next = 5;
    }
    std::optional<RawPacket> key = client.Read();
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->payload.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << c.name;
    if (c.pem) {
      // The first byte marks the packet as extra authentication data and is not part of the PEM
      // text, so it is skipped here and when parsing.
      EXPECT_EQ(key->payload.substr(1), TestServer::PublicKeyPem());
      // The BIO reads straight from the payload without copying it, so the key packet must outlive
      // it.
      BIO* bio = BIO_new_mem_buf(key->payload.data() + 1, static_cast<int>(key->payload.size() - 1));
      EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
      ASSERT_NE(pkey, nullptr) << c.name;
      EXPECT_EQ(EVP_PKEY_get_bits(pkey), 2048);
      EVP_PKEY_free(pkey);
      BIO_free(bio);
    }
    // A clear password over plain TCP is refused where the encrypted one was expected.
    client.Send(next, std::string("secret") + '\0');
    std::optional<RawPacket> refusal = client.Read();
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->payload.substr(0, 3), "\xFF\x15\x04") << c.name;
  }
}

// Here the client does not ask for the key but answers the request for full authentication with
// the clear password at once. Without TLS or a Unix socket the server has to refuse it, even
// though the password is right.
TEST(TestServerLogin, ClearFullAuthenticationOverPlainTcpIsRefused) {
  ServerScript script;
  script.account.cached = false;
  auto server = TestServer::Start(script);
  RawClient client(server->port());
  ASSERT_TRUE(client.Read());
  client.SendHandshake("caching_sha2_password", std::string(32, 'x'));
  ASSERT_TRUE(client.Read());
  client.Send(3, std::string("secret") + '\0');
  std::optional<RawPacket> refusal = client.Read();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->payload.substr(0, 3), "\xFF\x15\x04");
}

// Reads one result set; returns the rows' payloads and the closing EOF's payload.
struct ReadResult {
  std::vector<RawPacket> rows;
  // Stays empty if the stream ends or an ERR packet arrives before the closing EOF.
  std::optional<RawPacket> closing;
};

// Expects the head to be the column count, already read by the caller, then consumes the rest of
// the result. An ERR packet is stored as the last row so that callers can check its payload and
// sequence.
ReadResult readResult(RawClient& client, const RawPacket& head, size_t columns) {
  ReadResult result;
  EXPECT_EQ(head.payload, std::string(1, static_cast<char>(columns)));
  // One definition per column plus the EOF that separates definitions from rows.
  for (size_t i = 0; i < columns + 1; ++i) client.Read();
  for (;;) {
    std::optional<RawPacket> packet = client.Read();
    if (!packet) return result;
    // A row may also begin with 0xFE, as the prefix of an 8-byte length, but then it has at least
    // 9 bytes. The size tells the two apart.
    if (packet->payload[0] == '\xFE' && packet->payload.size() < 9) {
      result.closing = packet;
      return result;
    }
    result.rows.push_back(*packet);
    if (packet->payload[0] == '\xFF') return result;
  }
}

class CardQueryTest : public ::testing::Test {
 protected:
  // Starts a server with the given card query and logs in, leaving the connection ready for a
  // command. A test may call it in a loop: each call replaces the server and then the client, and
  // the old server stops while its client is still connected.
  void StartWith(CardQueryScript query) {
    ServerScript script = ClearTextScript();
    script.cardQuery = std::move(query);
    server_ = TestServer::Start(script);
    client_ = std::make_unique<RawClient>(server_->port());
    std::optional<RawPacket> ok = client_->LoginClear();
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->payload[0], '\0');
  }
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<RawClient> client_;
};

TEST_F(CardQueryTest, RowsAndEndings) {
  struct Case {
    const char* name;
    std::function<void(CardQueryScript&)> change;
    std::vector<std::string> rows;  // payloads; "ERR" for an ERR packet
    bool closingEof;
    std::vector<uint8_t> sequences;  // of the rows
  };
  const Case cases[] = {
      {"all rows",
       [](CardQueryScript&) {},
       {"\x01"
        "a",
        "\xFB", "\x00"},
       true,
       {4, 5, 6}},
      {"error at row 1",
       [](CardQueryScript& q) { q.errorAtRow = 1; },
       {"\x01"
        "a",
        "ERR"},
       false,
       {4, 5}},
      {"drop after 2",
       [](CardQueryScript& q) { q.dropAfterRows = 2; },
       {"\x01"
        "a",
        "\xFB"},
       false,
       {4, 5}},
      {"drop after all",
       [](CardQueryScript& q) { q.dropAfterRows = 3; },
       {"\x01"
        "a",
        "\xFB", "\x00"},
       false,
       {4, 5, 6}},
      {"sequence above",
       [](CardQueryScript& q) { q.wrongSequenceAtRow = 1; },
       {"\x01"
        "a",
        "\xFB", "\x00"},
       true,
       {4, 6, 7}},
      {"sequence below",
       [](CardQueryScript& q) {
         q.wrongSequenceAtRow = 2;
         q.sequenceOffset = -1;
       },
       {"\x01"
        "a",
        "\xFB", "\x00"},
       true,
       {4, 5, 5}},
  };
  for (const Case& c : cases) {
    CardQueryScript query;
    query.result = NameResult({"a", std::nullopt, ""});
    c.change(query);
    StartWith(query);
    std::optional<RawPacket> head = client_->Query(kCardQuery);
    ASSERT_TRUE(head) << c.name;
    EXPECT_EQ(head->sequence, 1);
    ReadResult result = readResult(*client_, *head, 1);
    ASSERT_EQ(result.rows.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (c.rows[i] == "ERR") {
        EXPECT_EQ(result.rows[i].payload, "\xFF\x25\x05#70100Query execution was interrupted") << c.name;
      } else {
        EXPECT_EQ(result.rows[i].payload, c.rows[i].size() ? c.rows[i] : std::string(1, '\0')) << c.name;
      }
      EXPECT_EQ(result.rows[i].sequence, c.sequences[i]) << c.name << " row " << i;
    }
    EXPECT_EQ(result.closing.has_value(), c.closingEof) << c.name;
    if (result.closing) {
      // Autocommit and no index used, as MySQL sets them on the card query's table scan.
      EXPECT_EQ(result.closing->payload, std::string("\xFE\0\0\x22\0", 5)) << c.name;
    }
  }
}

// The script announces two columns but defines one, and the server must send just that, so that a
// client can be tested against the mismatch.
TEST_F(CardQueryTest, HeadWithMismatchedCountAndColumnFields) {
  CardQueryScript query;
  Column column;
  column.type = 3;
  column.flags = 0x0020;
  column.table = "cp";
  query.result.columns = {column};
  query.result.announcedColumnCount = 2;
  StartWith(query);
  std::optional<RawPacket> head = client_->Query(kCardQuery);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->payload, "\x02");
  std::optional<RawPacket> definition = client_->Read();
  ASSERT_TRUE(definition);
  // Each text has its length in front: catalog, schema, table alias, table, column alias and
  // column. The closing 0x0C announces the 12 bytes of fixed fields that make up the tail.
  std::string expected =
      "\x03"
      "def"
      "\x05"
      "cards"
      "\x02"
      "cp"
      "\x0C"
      "CardPrinting"
      "\x04"
      "Name"
      "\x04"
      "Name"
      "\x0C";
  EXPECT_EQ(definition->payload.substr(0, expected.size()), expected);
  std::string tail = definition->payload.substr(expected.size());
  // In little-endian order: character set 45, length 0x03FC = 1020, type 3, flags 0x0020, then the
  // decimals and two filler bytes, all zero.
  EXPECT_EQ(tail, std::string("\x2D\0\xFC\x03\0\0\x03\x20\0\0\0\0", 12));
  std::optional<RawPacket> eof = client_->Read();
  ASSERT_TRUE(eof);
  EXPECT_EQ(eof->payload[0], '\xFE') << "one definition only, whatever the count says";
}

TEST_F(CardQueryTest, MoreResultsAreAnnouncedAndSent) {
  CardQueryScript query;
  query.result = NameResult({"a"});
  query.moreResults = {NameResult({"b"}), NameResult({})};
  StartWith(query);
  std::optional<RawPacket> head = client_->Query(kCardQuery);
  ASSERT_TRUE(head);
  ReadResult first = readResult(*client_, *head, 1);
  ASSERT_TRUE(first.closing);
  EXPECT_EQ(first.closing->payload, std::string("\xFE\0\0\x2A\0", 5));
  ReadResult second = readResult(*client_, *client_->Read(), 1);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0].payload,
            "\x01"
            "b");
  EXPECT_EQ(second.closing->payload, std::string("\xFE\0\0\x0A\0", 5));
  ReadResult third = readResult(*client_, *client_->Read(), 1);
  EXPECT_TRUE(third.rows.empty());
  EXPECT_EQ(third.closing->payload, std::string("\xFE\0\0\x02\0", 5));
}

// The server asks for a local file, and the client declines by sending an empty packet. Sequences
// run query 0, request 1, empty packet 2, answer 3; the answer is OK or the scripted error.
TEST_F(CardQueryTest, LocalFileRequestWaitsForTheEmptyPacket) {
  for (bool withError : {false, true}) {
    CardQueryScript query;
    query.localFile = "/etc/passwd";
    if (withError) query.localFileError = ErrPacket{1148, "42000", "not allowed"};
    StartWith(query);
    std::optional<RawPacket> request = client_->Query(kCardQuery);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload, "\xFB/etc/passwd");
    client_->Send(2, "");
    std::optional<RawPacket> answer = client_->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence, 3);
    EXPECT_EQ(answer->payload[0], withError ? '\xFF' : '\0');
    // The quit ends the connection so that WaitForIdle can return. The record then holds the
    // query, the empty packet and the quit.
    client_->Send(0, "\x01");
    ASSERT_TRUE(server_->WaitForIdle());
    ConnectionRecord record = server_->Connection(0);
    ASSERT_EQ(record.packets.size(), 3u);
    EXPECT_EQ(record.packets[1].payload, "");
    EXPECT_EQ(record.packets[1].sequence, 2);
  }
}

// The server sends one of two rows and then goes silent. Stopping it has to end the stall and give
// the waiting client an end of stream.
TEST_F(CardQueryTest, StallEndsWhenTheServerStops) {
  CardQueryScript query;
  query.result = NameResult({"a", "b"});
  query.stallAfterRows = 1;
  StartWith(query);
  std::optional<RawPacket> head = client_->Query(kCardQuery);
  ASSERT_TRUE(head);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_->Read());  // definition, EOF, row a
  auto began = std::chrono::steady_clock::now();
  // The capture is evaluated here, on the test's own thread, so reader names the thread that is
  // about to read and not the stopper. Waiting until it blocks ensures that the stop hits a read
  // in progress.
  std::thread stopper([&, reader = CurrentThreadId()] {
    EXPECT_TRUE(AwaitBlocked(reader)) << "the read did not wait for the stalled server";
    server_->Stop();
  });
  EXPECT_FALSE(client_->Read());
  stopper.join();
  // Ended by the stop, not by the raw client's own 5 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4500));
}

// Checks how the server picks its answer from the statement's text, by the first bytes of the
// reply: 0x01 is a result with one column, 0x00 an OK and 0xFF an ERR packet.
TEST(TestServerStatements, AnswersByText) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> change;
    std::string query;
    std::string expectedFirst;
  };
  // Codes are little-endian: 1193 is 0x04A9 and becomes A9 04, 1290 is 0x050A and becomes 0A 05.
  // With an empty state the '#' part is left out and the text follows the code directly.
  const Case cases[] = {
      {"max packet", [](ServerScript&) {}, "SELECT @@max_allowed_packet", "\x01"},
      {"max packet error",
       [](ServerScript& s) {
         s.maxPacket.error = ErrPacket{1193, "HY000", "x"};
       },
       "SELECT @@max_allowed_packet", "\xFF\xA9\x04#HY000x"},
      {"set ok", [](ServerScript&) {}, "SET NAMES utf8mb4", std::string(1, '\0')},
      {"set error",
       [](ServerScript& s) {
         s.setError = ErrPacket{1115, "", "Unknown character set"};
       },
       "SET NAMES x", "\xFF\x5B\x04Unknown character set"},
      {"statement error",
       [](ServerScript& s) {
         s.statementErrors = {{"SET a = 1", ErrPacket{1193, "HY000", "y"}}};
       },
       "SET a = 1", "\xFF\xA9\x04#HY000y"},
      {"card query error",
       [](ServerScript& s) {
         s.cardQuery.headError = ErrPacket{1290, "HY000", "read only"};
       },
       kCardQuery, "\xFF\x0A\x05#HY000read only"},
      {"other statement", [](ServerScript&) {}, "select @@version_comment limit 1", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    ServerScript script = ClearTextScript();
    c.change(script);
    auto server = TestServer::Start(script);
    RawClient client(server->port());
    ASSERT_TRUE(client.LoginClear());
    std::optional<RawPacket> first = client.Query(c.query);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->payload.substr(0, c.expectedFirst.size()), c.expectedFirst) << c.name;
  }
}

TEST(TestServerStatements, MaxPacketValueOrNull) {
  // "12x" is not a number, yet the server must pass it on as it stands, so that a client's parsing
  // can be tested. An empty Cell is NULL and arrives as the single byte 0xFB.
  for (Cell value : {Cell("4194304"), Cell("12x"), Cell()}) {
    ServerScript script = ClearTextScript();
    script.maxPacket.value = value;
    auto server = TestServer::Start(script);
    RawClient client(server->port());
    ASSERT_TRUE(client.LoginClear());
    std::optional<RawPacket> head = client.Query("SELECT @@max_allowed_packet");
    ASSERT_TRUE(head);
    ReadResult result = readResult(client, *head, 1);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].payload, value ? RawClient::LenencText(*value) : "\xFB");
  }
}

// Both connections get an answer to their first ping. The second one fails on connection 0,
// because the server closed it after the first answer, and succeeds on connection 1.
TEST(TestServerConnections, CloseAfterPingOnlyWhereScripted) {
  ServerScript script = ClearTextScript();
  script.closeAfterPing = Connections::Only({0});
  auto server = TestServer::Start(script);
  for (int i = 0; i < 2; ++i) {
    RawClient client(server->port());
    ASSERT_TRUE(client.LoginClear());
    client.Send(0, "\x0E");
    ASSERT_TRUE(client.Read());
    client.Send(0, "\x0E");
    EXPECT_EQ(client.Read().has_value(), i == 1) << "connection " << i;
  }
}

// Cutting the conversation: the client sees exactly the recorded bytes, then the end of stream.
TEST(TestServerFaults, CutsAtTheScriptedPacket) {
  struct Case {
    const char* name;
    Fault fault;
    size_t packetsSeen;  // complete server packets before the end
    bool partial;        // part of a further packet arrived
  };
  // Packets count from 1 on each side. The server's are greeting, login OK and ping answer; the
  // client's are handshake response, ping and quit. A cut after the client's second packet
  // therefore leaves two server packets, since the ping gets no answer. A fault meant for
  // connection 1 leaves connection 0 with all three.
  const Case cases[] = {
      {"after greeting", {Fault::Kind::AfterServerPacket, 1}, 1, false},
      {"after login OK", {Fault::Kind::AfterServerPacket, 2}, 2, false},
      {"inside greeting", {Fault::Kind::InServerPacket, 1}, 0, true},
      {"inside login OK", {Fault::Kind::InServerPacket, 2}, 1, true},
      {"after handshake response", {Fault::Kind::AfterClientPacket, 1}, 1, false},
      {"after ping", {Fault::Kind::AfterClientPacket, 2}, 2, false},
      {"other connection only", {Fault::Kind::AfterServerPacket, 1, Connections::Only({1})}, 3, false},
  };
  for (const Case& c : cases) {
    ServerScript script = ClearTextScript();
    script.faults = {c.fault};
    auto server = TestServer::Start(script);
    std::string received;
    {
      RawClient client(server->port());
      std::optional<RawPacket> greeting = client.Read();
      // With the greeting cut short there is nothing to answer. Otherwise the whole conversation
      // is sent at once, without waiting for replies, so the same steps serve every cut.
      if (greeting) {
        client.SendHandshake("mysql_clear_password", std::string("secret") + '\0');
        client.Send(0, "\x0E");
        client.Send(0, "\x01");
      }
      received = client.ReadAll();
    }
    ASSERT_TRUE(server->WaitForIdle()) << c.name;
    std::string sent = server->Connection(0).serverBytes;
    // Walks the recorded bytes packet by packet and stops at the first incomplete one. The lowest
    // length byte is enough because the packets in this exchange are shorter than 256 bytes.
    size_t packets = 0, pos = 0;
    while (pos + 4 <= sent.size()) {
      size_t length = static_cast<unsigned char>(sent[pos]);
      if (pos + 4 + length > sent.size()) break;
      pos += 4 + length;
      ++packets;
    }
    EXPECT_EQ(packets, c.packetsSeen) << c.name;
    EXPECT_EQ(pos < sent.size(), c.partial) << c.name;
    if (packets > 0) {
      // Read has already taken the greeting off the stream, so what ReadAll got is compared with
      // the end of the recording. With no complete packet, Read has used up part of the greeting
      // and the comparison is left out.
      EXPECT_EQ(received, sent.substr(sent.size() - received.size()))
          << c.name << ": the client got what was recorded";
    }
  }
}

// One client is still before its login and the other is waiting between commands; stopping must
// release both. The second Stop checks that repeating the call does no harm.
TEST(TestServerConnections, StopWithClientsConnectedDoesNotHang) {
  auto server = TestServer::Start(ClearTextScript());
  RawClient idle(server->port());
  RawClient loggedIn(server->port());
  ASSERT_TRUE(loggedIn.LoginClear());
  // Stop should meet both connections on the server's side, not one that is still waiting to be
  // accepted.
  ASSERT_TRUE(server->WaitForConnections(2));
  auto began = std::chrono::steady_clock::now();
  server->Stop();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_FALSE(loggedIn.Read());
}

TEST(TestServerConnections, UnixSocketServesAndIsRemovedOnStop) {
  std::string path = "/tmp/cardroll-ts-unit-" + std::to_string(::getpid()) + ".sock";
  auto server = TestServer::StartUnix(ClearTextScript(), path);
  EXPECT_EQ(server->address(), path);
  // A server on a Unix socket has no TCP port and reports 0.
  EXPECT_EQ(server->port(), 0);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  server->Stop();
  // The socket file must be gone after Stop, since a leftover file would make a later bind to the
  // same path fail.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// Clients in the TLS cases open this file themselves, so it has to exist on disk and be readable
// even when no server is running.
TEST(TestServerConnections, CaFileExists) {
  std::string path = TestServer::CaCertificatePath();
  EXPECT_EQ(::access(path.c_str(), R_OK), 0);
}

}  // namespace
}  // namespace cardroll::testing
