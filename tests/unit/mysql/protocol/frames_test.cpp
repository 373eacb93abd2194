// Frames from byte vectors: packets that span frames, the empty last frame, the empty packet,
// sequence numbers, the read limit; every stream also fed in small pieces, as a socket may
// deliver it. The writer's limit and what a failed write means.
#include "mysql/protocol/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_names.h"
#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

using testing::Hex;
using testing::Raw;

constexpr uint32_t kFull = kMaxFramePayload;

std::string frame(const std::string& payload, uint8_t sequence) {
  std::string out;
  for (int i = 0; i < 3; ++i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  out += static_cast<char>(sequence);
  return out + payload;
}

// A payload whose bytes show where they came from, so that a misplaced or lost byte shows.
std::string marked(size_t size, char salt) {
  std::string payload(size, salt);
  for (size_t i = 0; i < size; i += 4093) payload[i] = static_cast<char>(i / 4093);
  return payload;
}

// Large packets are named by size and hash, so that a failure does not print megabytes.
std::string describe(std::string_view packet) {
  if (packet.size() <= 32) return Hex(std::string(packet));
  return std::to_string(packet.size()) + " bytes #" + std::to_string(std::hash<std::string_view>()(packet));
}

std::string kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kBroken:
      return "kBroken";
    case ErrorKind::kProtocol:
      return "kProtocol";
    default:
      return "other";
  }
}

struct Reading {
  std::vector<std::string> packets;  // described
  std::string end;                   // "needs more" or "<kind>: <text>" of the fault
  uint8_t sequence = 0;              // the next one expected
};

// Feeds `stream` to a reader `piece` bytes at a time (0: as much as there is room for).
Reading readAll(const std::string& stream, size_t piece, uint8_t sequence, ReadLimit limit) {
  FrameReader reader(16);  // small, so that the buffer must grow and move
  reader.SetLimit(limit);
  Reading reading;
  size_t fed = 0;
  while (true) {
    FrameReader::Progress progress = reader.Next(sequence);
    if (progress == FrameReader::Progress::kPacket) {
      Bytes packet = reader.packet();
      reading.packets.push_back(describe(ViewAsText(packet)));
      continue;
    }
    if (progress == FrameReader::Progress::kFault) {
      reading.end = kindName(reader.fault().kind()) + ": " + reader.fault().text();
      break;
    }
    if (fed == stream.size()) {
      reading.end = "needs more";
      break;
    }
    std::span<uint8_t> space = reader.Space();
    EXPECT_FALSE(space.empty());
    size_t count = std::min({space.size(), stream.size() - fed, piece == 0 ? stream.size() : piece});
    std::memcpy(space.data(), stream.data() + fed, count);
    reader.Commit(count);
    fed += count;
  }
  reading.sequence = sequence;
  return reading;
}

const ReadLimit kLogin{kFull, "16 MiB - 1 during the login"};
// Above one frame, as the session's 1 GiB is, but small enough to build in a test.
const ReadLimit kTwoFramesAndOne{size_t{2} * kFull + 1, "two frames and a byte"};

struct ReadCase {
  const char* name;
  std::string stream;
  uint8_t sequence;  // expected first
  ReadLimit limit;
  std::vector<std::string> packets;
  std::string end = "needs more";
  uint8_t next = 0;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kAbove = "kProtocol: commands out of sync. Did you run multiple statements at once?";
const std::string kBelow = "kProtocol: commands out of sync. You can't run this command now";
const std::string kEmpty = "kBroken: malformed packet";

std::vector<ReadCase> readCases() {
  std::string full = marked(kFull, 'a');
  std::string tail = marked(10, 'b');
  std::string second = marked(kFull, 'c');
  return {
      {"one small packet", frame("abc", 0), 0, kLogin, {Hex("abc")}, "needs more", 1},
      {"two packets in one delivery",
       frame("ab", 3) + frame(Raw("\x00"), 4),
       3,
       kLogin,
       {Hex("ab"), Hex(Raw("\x00"))},
       "needs more",
       5},
      {"sequence wraps after 255",
       frame("x", 255) + frame("y", 0),
       255,
       kLogin,
       {Hex("x"), Hex("y")},
       "needs more",
       1},
      {"a packet that is not complete waits", frame("abc", 0).substr(0, 5), 0, kLogin, {}, "needs more", 1},
      {"empty packet", frame("", 0), 0, kLogin, {}, kEmpty},
      {"empty packet after a good one", frame("ok", 0) + frame("", 1), 0, kLogin, {Hex("ok")}, kEmpty},
      {"sequence one above", frame("abc", 1), 0, kLogin, {}, kAbove},
      {"sequence one below", frame("abc", 6), 7, kLogin, {}, kBelow},
      {"sequence one below, in the second frame of a packet",
       frame(full, 0) + frame(tail, 0),
       0,
       kLogin,
       {},
       kBelow},
      {"out of sync is found from the header, before the payload",
       frame(full, 9).substr(0, 4),
       0,
       kLogin,
       {},
       kAbove},
      {"packet that spans frames",
       frame(full, 0) + frame(tail, 1),
       0,
       kTwoFramesAndOne,
       {describe(full + tail)},
       "needs more",
       2},
      {"exactly one full frame, ended by an empty frame",
       frame(full, 4) + frame("", 5) + frame("z", 6),
       4,
       kLogin,
       {describe(full), Hex("z")},
       "needs more",
       7},
      {"at the login limit", frame(full, 0) + frame("", 1), 0, kLogin, {describe(full)}, "needs more", 2},
      {"the login limit plus one",
       frame(full, 0) + frame("x", 1),
       0,
       kLogin,
       {},
       "kBroken: packet from the server larger than 16 MiB - 1 during the login"},
      {"at a limit of several frames",
       frame(full, 0) + frame(second, 1) + frame("x", 2),
       0,
       kTwoFramesAndOne,
       {describe(full + second + "x")},
       "needs more",
       3},
      {"a limit of several frames plus one",
       frame(full, 0) + frame(second, 1) + frame("xy", 2).substr(0, 4),
       0,
       kTwoFramesAndOne,
       {},
       "kBroken: packet from the server larger than two frames and a byte"},
  };
}

class FrameReaderTest : public ::testing::TestWithParam<ReadCase> {};

// The same packets, faults and next sequence number whether the stream comes whole, a byte at a
// time or in odd pieces.
TEST_P(FrameReaderTest, GivesThesePacketsThenEnds) {
  const ReadCase& c = GetParam();
  bool large = c.stream.size() > 1000;
  for (size_t piece : large ? std::vector<size_t>{0, 65536 + 3} : std::vector<size_t>{0, 1, 7}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Reading reading = readAll(c.stream, piece, c.sequence, c.limit);
    EXPECT_EQ(reading.packets, c.packets);
    EXPECT_EQ(reading.end, c.end);
    if (c.end == "needs more") {
      EXPECT_EQ(reading.sequence, c.next);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameReaderTest, ::testing::ValuesIn(readCases()),
                         cardroll::testing::NameAfterCase());

// A packet handed out stays readable until the next call, also when joined from frames.
TEST(FrameReaderTest, PacketStaysValidUntilTheNextCall) {
  FrameReader reader(8);
  reader.SetLimit(kTwoFramesAndOne);
  std::string full = marked(kFull, 'q');
  std::string stream = frame(full, 0) + frame("!", 1) + frame("next", 2);
  std::span<uint8_t> space = reader.Space();
  uint8_t sequence = 0;
  size_t fed = 0;
  while (reader.Next(sequence) == FrameReader::Progress::kNeedMore) {
    space = reader.Space();
    size_t count = std::min(space.size(), stream.size() - fed);
    ASSERT_GT(count, 0u);
    std::memcpy(space.data(), stream.data() + fed, count);
    reader.Commit(count);
    fed += count;
  }
  Bytes joined = reader.packet();
  EXPECT_EQ(describe(ViewAsText(joined)), describe(full + "!"));
  ASSERT_EQ(reader.Next(sequence), FrameReader::Progress::kPacket);
  EXPECT_EQ(ViewAsText(reader.packet()), "next");
}

// --- Writing ----------------------------------------------------------------------------------

TEST(FrameWriterTest, FramesUpToTheLimitAndRefusesAboveIt) {
  FrameWriter writer;
  uint8_t sequence = 7;
  Result<std::string_view> frames = writer.Frame("abcd", sequence, 4);
  ASSERT_TRUE(frames.ok());
  EXPECT_EQ(Hex(std::string(*frames)), Hex(frame("abcd", 7)));
  EXPECT_EQ(sequence, 8);

  Result<std::string_view> refused = writer.Frame("abcde", sequence, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kRefused);
  EXPECT_EQ(refused.error().text(),
            "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  EXPECT_EQ(sequence, 8) << "nothing framed, nothing numbered";

  Result<std::string_view> empty = writer.Frame("", sequence, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Hex(std::string(*empty)), Hex(frame("", 8)));
}

TEST(FrameWriterTest, FullFramePayloadEndsWithAnEmptyFrame) {
  FrameWriter writer;
  uint8_t sequence = 0;
  std::string payload = marked(kFull, 'w');
  Result<std::string_view> frames = writer.Frame(payload, sequence, kFull);
  ASSERT_TRUE(frames.ok());
  EXPECT_EQ(describe(*frames), describe(frame(payload, 0) + frame("", 1)));
  EXPECT_EQ(sequence, 2);
}

// Nothing of the write went out: the server cannot have seen the command. Some did: it may have.
TEST(WriteFailureTest, ZeroBytesWrittenIsNotSentAndAnyMoreIsBroken) {
  Error cause = Error::Broken("write tcp 127.0.0.1:1->127.0.0.1:2: broken pipe");
  Error none = ClassifyWriteFailure(0, cause);
  EXPECT_EQ(none.kind(), ErrorKind::kNotSent);
  EXPECT_EQ(none.text(), cause.text());
  EXPECT_TRUE(none.breaksConnection());
  for (size_t written : {size_t{1}, size_t{4}, size_t{1} << 24}) {
    Error some = ClassifyWriteFailure(written, cause);
    EXPECT_EQ(some.kind(), ErrorKind::kBroken) << written;
    EXPECT_EQ(some.text(), cause.text());
  }
  Error timedOut = ClassifyWriteFailure(0, Error(ErrorKind::kTimeout, "write tcp a->b: i/o timeout"));
  EXPECT_EQ(timedOut.kind(), ErrorKind::kNotSent);
}

}  // namespace
}  // namespace mysql::protocol
