/*
 * Checks ByteReader and ByteWriter on the integers and strings of the MySQL wire format. Tables of
 * byte strings give the expected value, the failure flag and often the position afterwards; the
 * writer's output is compared as hex and then read back, so the two classes are also held to each
 * other. A reader reports trouble through failed() and not through the returned value, and the
 * last tests fix that this state persists.
 */
#include "mysql/protocol/bytes.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

using testing::Packet;
using testing::Raw;

struct LengthReadCase {
  std::string bytes;
  // On failing rows the value is a filler that the loop does not compare.
  std::optional<uint64_t> value;  // nullopt: the NULL marker
  bool fails;
};

// A first byte up to 0xFA is the value itself, 0xFB is NULL, and 0xFC, 0xFD and 0xFE announce 2, 3
// and 8 little-endian bytes: FC 34 12 gives 0x1234. In FC FB 00 the 0xFB is data, giving 251, not
// a NULL. 0xFF is no valid start, and the truncated rows each lack one byte.
TEST(ByteReaderTest, LengthEncodedIntegers) {
  const LengthReadCase cases[] = {
      {Raw("\x00"), 0, false},
      {Raw("\xFA"), 250, false},
      {Raw("\xFB"), std::nullopt, false},
      {Raw("\xFC\x34\x12"), 0x1234, false},
      {Raw("\xFC\xFB\x00"), 251, false},
      {Raw("\xFD\x01\x02\x03"), 0x030201, false},
      {Raw("\xFE\x01\x02\x03\x04\x05\x06\x07\x08"), 0x0807060504030201, false},
      {Raw("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), std::numeric_limits<uint64_t>::max(), false},
      {Raw("\xFF"), 0, true},
      {Raw("\xFC\x01"), 0, true},
      {Raw("\xFD\x01\x02"), 0, true},
      {Raw("\xFE\x01\x02\x03\x04\x05\x06\x07"), 0, true},
      {"", 0, true},
  };
  for (const LengthReadCase& c : cases) {
    SCOPED_TRACE(testing::Hex(c.bytes));
    std::vector<uint8_t> packet = Packet(c.bytes);
    ByteReader reader(packet);
    std::optional<uint64_t> value = reader.lengthEncoded();
    // The NULL marker and a failure must stay distinguishable: for 0xFB the value is empty, yet
    // failed() is false.
    EXPECT_EQ(reader.failed(), c.fails);
    if (!c.fails) {
      EXPECT_EQ(value, c.value);
      EXPECT_TRUE(reader.atEnd());
    }
  }
}

// The values sit on both sides of each change of length. 250 fits in one byte, but 251 already
// takes three, because 0xFB as a first byte means NULL; 0xFFFF is the last value with two data
// bytes and 0xFFFFFF the last with three.
TEST(ByteWriterTest, LengthEncodedIntegersUseTheShortestForm) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, Raw("\x00")},
      {250, Raw("\xFA")},
      {251, Raw("\xFC\xFB\x00")},
      {0xFFFF, Raw("\xFC\xFF\xFF")},
      {0x10000, Raw("\xFD\x00\x00\x01")},
      {0xFFFFFF, Raw("\xFD\xFF\xFF\xFF")},
      {0x1000000, Raw("\xFE\x00\x00\x00\x01\x00\x00\x00\x00")},
      {std::numeric_limits<uint64_t>::max(), Raw("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    std::string out;
    ByteWriter(out).lengthEncoded(value);
    EXPECT_EQ(testing::Hex(out), testing::Hex(expected));
    std::vector<uint8_t> packet = Packet(out);
    ByteReader reader(packet);
    EXPECT_EQ(reader.lengthEncoded(), value);
    EXPECT_FALSE(reader.failed());
  }
}

// The integers are chosen so that their bytes count upwards when written lowest first: 0x0302
// becomes 02 03. The widths 1, 2, 3, 4 and 8 add up to 18 bytes, so the output runs from 01 to 12
// in hex, and a swapped or lost byte breaks the sequence.
TEST(ByteWriterTest, IntegersAreLittleEndian) {
  std::string out;
  ByteWriter writer(out);
  writer.u8(0x01);
  writer.u16(0x0302);
  writer.u24(0x060504);
  writer.u32(0x0A090807);
  writer.u64(0x1211100F0E0D0C0B);
  writer.nulTerminated("ab");
  writer.lengthEncodedString("xyz");
  writer.zeros(2);
  writer.raw(Raw("\x00!"));
  EXPECT_EQ(testing::Hex(out),
            "0102030405060708090a0b0c0d0e0f101112616200"
            "0378797a"
            "0000"
            "0021");

  // The reads must follow the order of the writes, as the bytes carry no type; skip(2) passes over
  // the zeros.
  std::vector<uint8_t> packet = Packet(out);
  ByteReader reader(packet);
  EXPECT_EQ(reader.u8(), 0x01);
  EXPECT_EQ(reader.u16(), 0x0302);
  EXPECT_EQ(reader.u24(), 0x060504u);
  EXPECT_EQ(reader.u32(), 0x0A090807u);
  EXPECT_EQ(reader.u64(), 0x1211100F0E0D0C0Bu);
  EXPECT_EQ(reader.nulTerminated(), "ab");
  EXPECT_EQ(reader.lengthEncodedString(), "xyz");
  reader.skip(2);
  EXPECT_EQ(reader.rest(), Raw("\x00!"));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.failed());
}

struct StringReadCase {
  const char* name;
  std::string bytes;
  std::string_view (*read)(ByteReader&);
  std::string expected;
  bool fails;
  // Zero on every failing row, even where unread bytes were left: a failure gives up the rest of
  // the packet.
  size_t remainingAfter;
};

// Plain functions give the differing reader methods one signature for the table; the last one also
// fixes the length at 3.
std::string_view readLengthEncoded(ByteReader& r) { return r.lengthEncodedString(); }
std::string_view readNul(ByteReader& r) { return r.nulTerminated(); }
std::string_view readNulOrRest(ByteReader& r) { return r.nulTerminatedOrRest(); }
std::string_view readFixed3(ByteReader& r) { return r.fixed(3); }

// The huge length is 2^64 - 1: added to the position 9 it would wrap round to 8, so a bounds check
// by addition would let it through. A NULL marker fails here, though it is a valid answer for an
// integer. Literals are split after an escape such as "\x03" because the hex digits "abcd" would
// otherwise be taken into it.
TEST(ByteReaderTest, Strings) {
  const StringReadCase cases[] = {
      {"lenenc",
       Raw("\x03"
           "abcd"),
       readLengthEncoded, "abc", false, 1},
      {"lenenc empty", Raw("\x00"), readLengthEncoded, "", false, 0},
      {"lenenc NULL marker", Raw("\xFB"), readLengthEncoded, "", true, 0},
      {"lenenc past end",
       Raw("\x04"
           "abc"),
       readLengthEncoded, "", true, 0},
      {"lenenc huge length",
       Raw("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
           "a"),
       readLengthEncoded, "", true, 0},
      {"lenenc invalid",
       Raw("\xFF"
           "a"),
       readLengthEncoded, "", true, 0},
      {"nul",
       Raw("ab\x00"
           "c"),
       readNul, "ab", false, 1},
      {"nul first", Raw("\x00"), readNul, "", false, 0},
      {"nul missing", "abc", readNul, "", true, 0},
      {"nul on empty", "", readNul, "", true, 0},
      {"nul or rest, with nul",
       Raw("ab\x00"
           "c"),
       readNulOrRest, "ab", false, 1},
      {"nul or rest, without", "abc", readNulOrRest, "abc", false, 0},
      {"nul or rest, empty", "", readNulOrRest, "", false, 0},
      {"fixed", "abcd", readFixed3, "abc", false, 1},
      {"fixed short", "ab", readFixed3, "", true, 0},
  };
  for (const StringReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Packet(c.bytes);
    ByteReader reader(packet);
    EXPECT_EQ(c.read(reader), c.expected);
    EXPECT_EQ(reader.failed(), c.fails);
    EXPECT_EQ(reader.remaining(), c.remainingAfter);
  }
}

TEST(ByteReaderTest, AFailureSticksAndLaterReadsGiveNothing) {
  std::vector<uint8_t> packet = Packet(Raw("\x01\x02\x03\x04\x05"));
  ByteReader reader(packet);
  EXPECT_EQ(reader.u32(), 0x04030201u);
  EXPECT_EQ(reader.u16(), 0);  // one byte left
  EXPECT_TRUE(reader.failed());
  // One byte is still unread, but after the failed u16 it must not be handed out.
  EXPECT_EQ(reader.u8(), 0);
  EXPECT_EQ(reader.rest(), "");
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_TRUE(reader.failed());
}

TEST(ByteReaderTest, SkipPastTheEndFails) {
  std::vector<uint8_t> packet = Packet("ab");
  ByteReader reader(packet);
  // Skipping exactly to the end is allowed; only the step beyond it fails.
  reader.skip(2);
  EXPECT_FALSE(reader.failed());
  reader.skip(1);
  EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace mysql::protocol
