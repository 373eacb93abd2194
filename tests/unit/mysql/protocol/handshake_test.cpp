/*
 * Checks the client's side of connecting: reading the greeting, choosing capability flags, writing
 * the TLS request and login response, and reading a request to switch the login method. Most
 * greeting cases are joined from GreetingPieces, so that a case can swap or drop one part, and go
 * through parse. Written packets are compared as hex; the first 32 bytes of a login response are
 * expected to equal what BuildSslRequest gives, so SslRequestTest anchors both. Literals are split
 * after some hex escapes because an escape swallows the hex digits behind it: \x01abc would be a
 * single escape.
 */
#include "mysql/protocol/handshake.h"

#include <gtest/gtest.h>

#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

using testing::Packet;
using testing::Raw;

const std::string kServerVersion = "5.5.5-10.11.6-MariaDB-0+deb12u1";
const std::string kPart1 = "abcdefgh";
const std::string kPart2 = "ijklmnopqrst";

// The greeting of a current server, cut into the places where parsing may stop.
struct GreetingPieces {
  // Protocol version 10, the version text with its zero byte, connection id 42 (0x2A, low byte
  // first) and eight scramble bytes: 1 + 31 + 1 + 4 + 8 = 45 bytes.
  std::string head = Raw("\x0A") + kServerVersion + Raw("\x00") + Raw("\x2A\x00\x00\x00") + kPart1;
  std::string filler = Raw("\x00");
  // Low byte first, so 0xF7FE. It includes bit 0x0200, protocol 41, without which a greeting is
  // refused.
  std::string capabilitiesLow = Raw("\xFE\xF7");
  // Charset 45, status 2, the high half of the capabilities (0x81FF), auth data length 0x15 = 21,
  // then ten reserved bytes.
  std::string extension = Raw("\x2D\x02\x00\xFF\x81\x15") + std::string(10, '\0');
  std::string part2 = kPart2 + Raw("\x00");
  std::string plugin = Raw("mysql_native_password\x00");

  std::string all() const { return head + filler + capabilitiesLow + extension + part2 + plugin; }
};

// The packet is gone when this returns, so Greeting has to own its texts and scramble; views into
// the packet would dangle in the checks.
Result<Greeting> parse(const std::string& bytes) {
  std::vector<uint8_t> packet = Packet(bytes);
  return ParseGreeting(packet);
}

TEST(ParseGreetingTest, ReadsEveryFieldOfACurrentGreeting) {
  Result<Greeting> greeting = parse(GreetingPieces().all());
  ASSERT_TRUE(greeting.ok()) << greeting.error().text();
  EXPECT_EQ(greeting->protocolVersion, 10);
  EXPECT_EQ(greeting->serverVersion, kServerVersion);
  EXPECT_EQ(greeting->connectionId, 42u);
  EXPECT_EQ(greeting->scramble, kPart1 + kPart2);
  EXPECT_EQ(greeting->capabilities, 0x81FFF7FEu);
  EXPECT_EQ(greeting->charset, 45);
  EXPECT_EQ(greeting->status, 2);
  EXPECT_EQ(greeting->authPlugin, "mysql_native_password");
}

// As a MariaDB 10.11 server sent it.
TEST(ParseGreetingTest, ACapturedGreeting) {
  // The ten reserved bytes are not all zero here, the last four hold 0x1D, so the parser must step
  // over them without demanding zeros.
  const std::string captured =
      Raw("\x0a"
          "5.5.5-10.11.19-MariaDB-0+deb12u1\x00"
          "\x03\x00\x00\x00"
          "C<@m'wD-"
          "\x00"
          "\xfe\xf7"
          "\x08"
          "\x02\x00"
          "\xff\x81"
          "\x15"
          "\x00\x00\x00\x00\x00\x00\x1d\x00\x00\x00"
          "T@\"'>Akv0,)("
          "\x00"
          "mysql_native_password\x00");
  Result<Greeting> greeting = parse(captured);
  ASSERT_TRUE(greeting.ok()) << greeting.error().text();
  EXPECT_EQ(greeting->serverVersion, "5.5.5-10.11.19-MariaDB-0+deb12u1");
  EXPECT_EQ(greeting->connectionId, 3u);
  EXPECT_EQ(greeting->scramble, "C<@m'wD-T@\"'>Akv0,)(");
  EXPECT_EQ(greeting->capabilities, 0x81FFF7FEu);
  EXPECT_EQ(greeting->charset, 8);
  EXPECT_EQ(greeting->status, 2);
  EXPECT_EQ(greeting->authPlugin, "mysql_native_password");
}

// The second scramble part takes the larger of 13 and length - 8 bytes, and a closing zero byte is
// not part of the scramble. Length 21 gives 13 bytes, 0 still gives 13, and 0x21 = 33 gives 25: 24
// characters and the zero byte. A 13th byte that is not zero is kept. The plugin name ends at its
// zero byte or with the packet.
TEST(ParseGreetingTest, OptionalPartsAndScrambleLengths) {
  const struct {
    const char* name;
    std::string extension;
    std::string part2;
    std::string plugin;
    std::string scramble;
    std::string authPlugin;
  } cases[] = {
      {"plugin name to the end", "", kPart2 + Raw("\x00"), "caching_sha2_password", kPart1 + kPart2,
       "caching_sha2_password"},
      {"no plugin name", "", kPart2 + Raw("\x00"), "", kPart1 + kPart2, ""},
      {"auth data length 0 still means 13 bytes", Raw("\x2D\x02\x00\xFF\x81\x00") + std::string(10, '\0'),
       kPart2 + Raw("\x00"), Raw("x\x00"), kPart1 + kPart2, "x"},
      {"part 2 without its zero byte", "", "0123456789abc", Raw("p\x00"), kPart1 + "0123456789abc", "p"},
      {"longer auth data", Raw("\x2D\x02\x00\xFF\x81\x21") + std::string(10, '\0'),
       "0123456789abcdefghijklmn" + Raw("\x00"), Raw("client_ed25519\x00"),
       kPart1 + "0123456789abcdefghijklmn", "client_ed25519"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreetingPieces pieces;
    if (!c.extension.empty()) {
      pieces.extension = c.extension;
    }
    pieces.part2 = c.part2;
    pieces.plugin = c.plugin;
    Result<Greeting> greeting = parse(pieces.all());
    ASSERT_TRUE(greeting.ok()) << greeting.error().text();
    EXPECT_EQ(greeting->scramble, c.scramble);
    EXPECT_EQ(greeting->authPlugin, c.authPlugin);
  }
}

// Without the later parts the upper 16 capability bits are zero and the scramble is just its first
// eight bytes.
TEST(ParseGreetingTest, AGreetingMayEndAfterTheLowCapabilities) {
  GreetingPieces pieces;
  Result<Greeting> greeting = parse(pieces.head + pieces.filler + pieces.capabilitiesLow);
  ASSERT_TRUE(greeting.ok()) << greeting.error().text();
  EXPECT_EQ(greeting->scramble, kPart1);
  EXPECT_EQ(greeting->capabilities, 0xF7FEu);
  EXPECT_EQ(greeting->authPlugin, "");
}

// An ERR packet in place of the greeting becomes the server's error: 0x10 0x04 is 0x0410 = 1040.
// The version is judged before the rest is read, so a lone zero byte is an unsupported version,
// not a malformed packet. 0xF5 in place of 0xF7 clears just bit 0x0200, protocol 41.
TEST(ParseGreetingTest, Refusals) {
  GreetingPieces pieces;
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"error packet with state", Raw("\xFF\x10\x04#08004Too many connections"),
       "Error 1040 (08004): Too many connections"},
      {"error packet without state", Raw("\xFF\x6A\x04Host is blocked"), "Error 1130: Host is blocked"},
      {"protocol 9",
       Raw("\x09"
           "4.0\x00"
           "abc"),
       "unsupported protocol version 9. Version 10 or higher is required"},
      {"protocol 0", Raw("\x00"), "unsupported protocol version 0. Version 10 or higher is required"},
      {"no protocol 41", pieces.head + pieces.filler + Raw("\xFE\xF5") + pieces.extension + pieces.part2,
       "MySQL server does not support required protocol 41+"},
      {"empty", "", "malformed packet"},
      {"server version without end", Raw("\x0A") + kServerVersion, "malformed packet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Greeting> greeting = parse(c.bytes);
    ASSERT_FALSE(greeting.ok());
    EXPECT_EQ(greeting.error().text(), c.error);
  }
}

// Every cut of a greeting: where the packet may end it parses, elsewhere it is malformed, and
// no cut reads beyond the packet.
TEST(ParseGreetingTest, EveryTruncation) {
  GreetingPieces pieces;
  const std::string all = pieces.all();
  const size_t afterPart1 = pieces.head.size();
  // One filler byte and two capability bytes. The three marks are 45, 48 and 48 + 16 + 13 = 77, of
  // 99 bytes.
  const size_t afterCapabilities = afterPart1 + 3;
  const size_t afterPart2 = afterCapabilities + pieces.extension.size() + pieces.part2.size();
  for (size_t length = 0; length <= all.size(); ++length) {
    SCOPED_TRACE(length);
    Result<Greeting> greeting = parse(all.substr(0, length));
    // A packet that ends before the capabilities lacks the protocol 41 bit; at 47 bytes the field
    // is cut in half, which is malformed.
    if (length == afterPart1 || length == afterPart1 + 1) {
      ASSERT_FALSE(greeting.ok());
      EXPECT_EQ(greeting.error().text(), "MySQL server does not support required protocol 41+");
    } else if (length == afterCapabilities || length >= afterPart2) {
      // From 77 on just the plugin name is cut, and a name without its zero byte runs to the
      // packet's end.
      EXPECT_TRUE(greeting.ok()) << greeting.error().text();
    } else {
      ASSERT_FALSE(greeting.ok());
      EXPECT_EQ(greeting.error().text(), "malformed packet");
    }
  }
}

// Each option adds one bit to 0x1AA281, for example 0x8 for the database and 0x800 for TLS. A
// response over 250 bytes adds 0x200000, since 250 is the largest length that fits a single length
// byte. The last case fills ResponseOptions by position, so the order of its fields matters.
TEST(ClientCapabilitiesTest, BaseFlagsPlusTheConditionalOnes) {
  const struct {
    const char* name;
    ResponseOptions options;
    uint32_t expected;
  } cases[] = {
      {"base", {}, 0x1AA281},
      {"server long flag", {.serverLongFlag = true}, 0x1AA285},
      {"database", {.withDatabase = true}, 0x1AA289},
      {"found rows", {.foundRows = true}, 0x1AA283},
      {"multi statements", {.multiStatements = true}, 0x1BA281},
      {"tls", {.tls = true}, 0x1AAA81},
      {"response of 250 bytes", {.authResponseLength = 250}, 0x1AA281},
      {"response of 251 bytes", {.authResponseLength = 251}, 0x3AA281},
      {"all", {true, true, true, true, true, 300}, 0x3BAA8F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComputeClientCapabilities(c.options), c.expected);
  }
}

// Capabilities 0x1AAA81 low byte first, a zero maximum packet size, charset 45 and zeros: 4 + 4 +
// 1 + 23 = 32.
const std::string kRequestHead = Raw("\x81\xAA\x1A\x00"
                                     "\x00\x00\x00\x00"
                                     "\x2D") +
                                 std::string(23, '\0');

TEST(SslRequestTest, ExactlyThirtyTwoBytes) {
  std::string request = BuildSslRequest(0x1AAA81, 45);
  EXPECT_EQ(testing::Hex(request), testing::Hex(kRequestHead));
}

// The capabilities decide the layout, not the fields: the first case sets a database too, but bit
// 0x8 is clear and it must not be written. Bit 0x200000 likewise turns the response length from
// one byte (0x14 = 20) into the length-encoded form, where 0xFC 0x2C 0x01 is 0x012C = 300.
TEST(HandshakeResponsePayloadTest, Layouts) {
  const std::string scramble(20, '\x5A');
  const std::string longResponse(300, '\x77');
  const std::string attributes =
      Raw("\x0A\x03"
          "_os\x05"
          "linux");
  const struct {
    const char* name;
    uint32_t capabilities;
    std::string_view authResponse;
    std::string_view database;
    std::string tail;  // what follows the 32-byte head
  } cases[] = {
      {"without database", 0x1AA281, scramble, "cards",
       Raw("reader\x00") + Raw("\x14") + scramble + Raw("caching_sha2_password\x00") + attributes},
      {"with database", 0x1AA289, scramble, "cards",
       Raw("reader\x00") + Raw("\x14") + scramble + Raw("cards\x00") + Raw("caching_sha2_password\x00") +
           attributes},
      {"empty response", 0x1AA281, "", "",
       Raw("reader\x00") + Raw("\x00") + Raw("caching_sha2_password\x00") + attributes},
      {"length-encoded response", 0x3AA281, longResponse, "",
       Raw("reader\x00") + Raw("\xFC\x2C\x01") + longResponse + Raw("caching_sha2_password\x00") +
           attributes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeResponse response;
    response.capabilities = c.capabilities;
    response.charset = 45;
    response.user = "reader";
    response.authResponse = c.authResponse;
    response.database = c.database;
    response.authPlugin = "caching_sha2_password";
    response.attributeBlock = attributes;
    std::string payload = BuildHandshakeResponse(response);
    EXPECT_EQ(testing::Hex(payload), testing::Hex(BuildSslRequest(c.capabilities, 45) + c.tail));
  }
}

// One zero byte at the very end of the data is dropped, while one inside it survives. For
// client_ed25519 even the last one stays, because there the data is 32 raw bytes, here 31
// characters and a zero. A lone 0xFE names no method and stands for mysql_old_password.
TEST(ParseAuthSwitchTest, Forms) {
  const struct {
    const char* name;
    std::string bytes;
    std::string plugin;
    std::string data;
  } cases[] = {
      {"method and scramble",
       Raw("\xFE"
           "caching_sha2_password\x00"
           "0123456789abcdefghij\x00"),
       "caching_sha2_password", "0123456789abcdefghij"},
      {"scramble without zero byte",
       Raw("\xFE"
           "mysql_native_password\x00"
           "abc"),
       "mysql_native_password", "abc"},
      {"zero byte inside the scramble stays",
       Raw("\xFE"
           "m\x00"
           "a\x00"
           "b\x00"),
       "m",
       Raw("a\x00"
           "b")},
      {"method only",
       Raw("\xFE"
           "client_ed25519\x00"),
       "client_ed25519", ""},
      {"ed25519 keeps a last zero byte",
       Raw("\xFE"
           "client_ed25519\x00"
           "0123456789abcdefghijklmnopqrstu\x00"),
       "client_ed25519", Raw("0123456789abcdefghijklmnopqrstu\x00")},
      {"method without end",
       Raw("\xFE"
           "client_ed25519"),
       "client_ed25519", ""},
      {"one byte: old passwords", Raw("\xFE"), "mysql_old_password", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Packet(c.bytes);
    Result<AuthSwitch> change = ParseAuthSwitch(packet);
    ASSERT_TRUE(change.ok()) << change.error().text();
    EXPECT_EQ(change->plugin, c.plugin);
    EXPECT_EQ(change->data, c.data);
  }
}

TEST(ParseAuthSwitchTest, OnlyA0xFEPacketIsASwitch) {
  for (const std::string& bytes : {std::string(),
                                   Raw("\x01"
                                       "abc"),
                                   Raw("\x00")}) {
    std::vector<uint8_t> packet = Packet(bytes);
    Result<AuthSwitch> change = ParseAuthSwitch(packet);
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.error().text(), "malformed packet");
  }
}

}  // namespace
}  // namespace mysql::protocol
