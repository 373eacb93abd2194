/*
 * Checks how outgoing payloads are cut into frames, how a frame header is read and how a command
 * payload is built. AppendFramed adds to what the buffer already holds and returns the next
 * sequence number. framesOf walks its output with ParsePacketHeader, so the large cases rely on
 * the header test. BuildCommandPayload gives a payload without a frame header.
 */
#include "mysql/protocol/packets.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

using testing::Raw;

TEST(PacketHeaderTest, LengthIsThreeBytesLittleEndianThenSequence) {
  const uint8_t header[] = {0x01, 0x02, 0x03, 0x09};
  PacketHeader parsed = ParsePacketHeader(header);
  EXPECT_EQ(parsed.length, 0x030201u);
  EXPECT_EQ(parsed.sequence, 9);
}

// The sequence number is one byte and wraps: after 255 comes 0. An empty payload still gives a
// frame, just the four header bytes.
TEST(AppendFramedTest, SmallPayloadsGiveOneExactFrame) {
  const struct {
    std::string payload;
    uint8_t sequence;
    std::string expected;
    uint8_t next;
  } cases[] = {
      {"abc", 5,
       Raw("\x03\x00\x00\x05"
           "abc"),
       6},
      {"", 0, Raw("\x00\x00\x00\x00"), 1},
      {"x", 255,
       Raw("\x01\x00\x00\xFF"
           "x"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string out = "kept";
    EXPECT_EQ(AppendFramed(out, c.payload, c.sequence), c.next);
    EXPECT_EQ(testing::Hex(out), testing::Hex("kept" + c.expected));
  }
}

struct Frame {
  uint32_t length;
  uint8_t sequence;
};

// Walks the framed output, checking that each frame's payload is the next piece of the original.
std::vector<Frame> framesOf(const std::string& out, const std::string& payload) {
  std::vector<Frame> frames;
  size_t position = 0;
  size_t consumed = 0;
  while (position < out.size()) {
    PacketHeader header = ParsePacketHeader(reinterpret_cast<const uint8_t*>(out.data()) + position);
    position += kHeaderSize;
    EXPECT_LE(position + header.length, out.size());
    EXPECT_EQ(out.compare(position, header.length, payload, consumed, header.length), 0);
    frames.push_back({header.length, header.sequence});
    position += header.length;
    consumed += header.length;
  }
  // Catches output that stops early: its frames could all match and still lack the end of the
  // payload.
  EXPECT_EQ(consumed, payload.size());
  return frames;
}

// A full frame tells the receiver that another follows, so an exact multiple of the limit needs an
// empty last frame. Two full frames from sequence 255 are numbered 255 and 0, the empty one 1, and
// 2 is returned.
TEST(AppendFramedTest, LargePayloadsAreSplitAndEndWithAShorterFrame) {
  constexpr uint32_t kFull = kMaxFramePayload;
  const struct {
    size_t size;
    uint8_t sequence;
    std::vector<Frame> frames;
    uint8_t next;
  } cases[] = {
      {kFull - 1, 0, {{kFull - 1, 0}}, 1},
      {kFull, 0, {{kFull, 0}, {0, 1}}, 2},
      {size_t{kFull} + 10, 3, {{kFull, 3}, {10, 4}}, 5},
      {size_t{2} * kFull, 255, {{kFull, 255}, {kFull, 0}, {0, 1}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, '\0');
    for (size_t i = 0; i < payload.size(); i += 4093) {
      payload[i] = static_cast<char>(i / 4093);  // marks, so that misplaced bytes show
    }
    std::string out;
    EXPECT_EQ(AppendFramed(out, payload, c.sequence), c.next);
    std::vector<Frame> frames = framesOf(out, payload);
    ASSERT_EQ(frames.size(), c.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].length, c.frames[i].length) << "frame " << i;
      EXPECT_EQ(frames[i].sequence, c.frames[i].sequence) << "frame " << i;
    }
  }
}

TEST(CommandPayloadTest, CommandByteThenArgument) {
  EXPECT_EQ(BuildCommandPayload(kComQuery, "SELECT Name FROM CardPrinting;"),
            "\x03SELECT Name FROM CardPrinting;");
  EXPECT_EQ(BuildCommandPayload(kComQuery, "SELECT Name FROM CardPrinting;").size(), 31u);
  EXPECT_EQ(BuildCommandPayload(kComPing, ""), "\x0e");
  EXPECT_EQ(BuildCommandPayload(kComQuit, ""), "\x01");
  // The argument is taken by its length, so a zero byte inside it does not end it.
  EXPECT_EQ(BuildCommandPayload(kComQuery, Raw("a\x00"
                                               "b")),
            Raw("\x03"
                "a\x00"
                "b"));
}

}  // namespace
}  // namespace mysql::protocol
