/*
 * Checks the bytes of the connection attribute block, a total length followed by length-prefixed
 * names and values. One test compares against a literal written out by hand; the others build the
 * expected block with small encoding helpers. The block is made both directly through
 * BuildAttributeBlock and by parsing a connection string, which must use the address host and the
 * id of the running process.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include "mysql/dsn/connection_string.h"
#include "mysql/protocol/attributes.h"

namespace mysql {
namespace {

using namespace std::string_literals;
using protocol::BuildAttributeBlock;
using protocol::GetPlatformName;

// A length-encoded string of fewer than 65536 bytes: one length byte below 251, else 0xFC and two.
std::string shortString(const std::string& text) {
  EXPECT_LT(text.size(), 65536u);
  // First bytes from 251 up do not stand for a length themselves, so 250 is the longest text with
  // a one-byte prefix.
  if (text.size() < 251) {
    return static_cast<char>(text.size()) + text;
  }
  // The low byte comes first: 300 is 0x012C and gives FC 2C 01.
  return std::string{'\xFC', static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)} +
         text;
}

// Name/value pairs as they must follow the total length.
std::string pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  std::string out;
  for (const auto& [name, value] : list) {
    out += shortString(name) + shortString(value);
  }
  return out;
}

// The total length uses the same encoding as a string's length, so the whole body can be wrapped
// as if it were one string.
std::string withLength(const std::string& body) { return shortString(body); }

TEST(AttributeBlockTest, ExactBytesForTcpAddressAndExtras) {
  // Entries split at commas, then at the first colon: "b:x:y" gives the value "x:y". "skipped" has
  // no colon and is dropped, while an empty name, an empty value, a repeated name and surrounding
  // blanks are all kept.
  std::string block = BuildAttributeBlock("db.example", "a:1,skipped,b:x:y,:empty,c:,a:2, d : e ", 4321);
  // The literal is broken up where a hex escape would otherwise swallow the next letter, as with
  // "\x0a" before "db". The `s` suffix keeps the zero bytes; a plain C string would end at the
  // first one.
  std::string expected =
      "\x78"  // 120 bytes of pairs follow
      "\x0c_client_name\x0e"
      "cardroll-mysql"
      "\x03_os\x05linux"
      "\x09_platform\x05"
      "amd64"
      "\x04_pid\x04"
      "4321"
      "\x0c_server_host\x0a"
      "db.example"
      "\x01"
      "a\x01"
      "1"
      "\x01"
      "b\x03x:y"
      "\x00\x05"
      "empty"
      "\x01"
      "c\x00"
      "\x01"
      "a\x01"
      "2"
      "\x03 d \x03 e "s;
  // Another platform name would change both its own length byte and the total, so the test stops
  // here on other builds.
  ASSERT_EQ(GetPlatformName(), "amd64") << "the expected bytes assume an x86-64 build";
  EXPECT_EQ(block, expected);
}

TEST(AttributeBlockTest, ServerHostOnlyWhenGiven) {
  const std::string base = pairs({{"_client_name", "cardroll-mysql"},
                                  {"_os", "linux"},
                                  {"_platform", GetPlatformName()},
                                  {"_pid", "7"}});
  EXPECT_EQ(BuildAttributeBlock("", "", 7), withLength(base));
  EXPECT_EQ(BuildAttributeBlock("::1", "", 7), withLength(base + pairs({{"_server_host", "::1"}})));
}

// The address names the host of _server_host when it has a non-empty host and a port.
TEST(AttributeBlockTest, ServerHostIsTheAddressHost) {
  // Parsing takes no process id, so the expected block has to use the one of this process.
  const std::string base = pairs({{"_client_name", "cardroll-mysql"},
                                  {"_os", "linux"},
                                  {"_platform", GetPlatformName()},
                                  {"_pid", std::to_string(getpid())}});
  const std::pair<const char*, std::string> cases[] = {
      {"unix(/tmp/mysql.sock)/", withLength(base)},
      {"tcp(:3306)/", withLength(base)},
      {"tcp([::1]:3306)/", withLength(base + pairs({{"_server_host", "::1"}}))},
  };
  for (const auto& [text, block] : cases) {
    auto settings = ParseConnectionString(text);
    ASSERT_TRUE(settings.ok()) << text << ": " << settings.error().text();
    EXPECT_EQ(settings->attributeBlock, block) << text;
  }
}

// On amd64 the body is 61 bytes of fixed pairs plus 305 for "k", 366 in total, so the prefix is FC
// 6E 01. The 300-byte value needs the long form inside the body as well.
TEST(AttributeBlockTest, LongBlockUsesTwoByteLength) {
  std::string value(300, 'v');
  std::string block = BuildAttributeBlock("", "k:" + value, 1);
  std::string body = pairs({{"_client_name", "cardroll-mysql"},
                            {"_os", "linux"},
                            {"_platform", GetPlatformName()},
                            {"_pid", "1"},
                            {"k", value}});
  EXPECT_EQ(block, withLength(body));
  // The cast matters where char is signed: there the byte would compare as -4, not as 0xFC.
  EXPECT_EQ(static_cast<uint8_t>(block[0]), 0xFC);
}

TEST(AttributeBlockTest, ParsingBuildsItWithThisProcess) {
  // The escape %3A has to be decoded to a colon before the attributes are split. The address is
  // written without a port, yet its host must still appear as _server_host.
  auto settings = ParseConnectionString("tcp(localhost)/?connectionAttributes=app%3Acards");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  EXPECT_EQ(settings->attributeBlock,
            BuildAttributeBlock("localhost", "app:cards", static_cast<int64_t>(getpid())));
}

}  // namespace
}  // namespace mysql
