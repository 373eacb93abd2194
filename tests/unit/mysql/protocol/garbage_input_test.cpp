// Arbitrary bytes must give a record or a decoding error, never a read outside the packet (the
// address sanitizer build turns any such read into a failure) nor a view that points outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "mysql/protocol/frames.h"
#include "mysql/protocol/handshake.h"
#include "mysql/protocol/results.h"
#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

// Random bytes biased towards the values that steer the parsers: length markers and zero bytes.
std::vector<uint8_t> garbage(std::mt19937& random, size_t size) {
  static constexpr uint8_t kSteering[] = {0x00, 0x01, 0x0A, 0x0C, 0x23, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    uint32_t draw = random();
    b = (draw & 1) != 0 ? kSteering[(draw >> 1) % std::size(kSteering)] : static_cast<uint8_t>(draw >> 8);
  }
  return bytes;
}

bool inside(std::string_view text, const std::vector<uint8_t>& packet) {
  const char* begin = reinterpret_cast<const char*>(packet.data());
  return text.empty() || (text.data() >= begin && text.data() + text.size() <= begin + packet.size());
}

// A failure is a decoding one, with a text for the user (a greeting may also be the server's ERR
// or refuse the server's protocol); a value read is a view into the packet.
template <typename T>
void expectRecordOrDecodingError(const Result<T>& result, bool greeting = false) {
  if (result.ok()) return;
  ErrorKind kind = result.error().kind();
  bool greetingFailure =
      kind == ErrorKind::kRefused || kind == ErrorKind::kServer || kind == ErrorKind::kReadOnly;
  EXPECT_TRUE(kind == ErrorKind::kMalformed || (greeting && greetingFailure))
      << static_cast<int>(kind) << " " << result.error().text();
  EXPECT_FALSE(result.error().text().empty());
}

TEST(GarbageInputTest, EveryParserStaysInsideItsInput) {
  std::mt19937 random(20240601);
  std::array<FieldView, 3> fields;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> packet = garbage(random, random() % 80);
    expectRecordOrDecodingError(ParseGreeting(packet), true);
    expectRecordOrDecodingError(ParseAuthSwitch(packet));
    expectRecordOrDecodingError(ParseOk(packet));
    Error err = ParseErr(packet);
    EXPECT_TRUE(err.kind() == ErrorKind::kServer || err.kind() == ErrorKind::kReadOnly ||
                err.kind() == ErrorKind::kMalformed);
    expectRecordOrDecodingError(ParseColumnCount(packet));
    expectRecordOrDecodingError(ParseColumnDefinition(packet, true));
    std::span<FieldView> wanted = std::span<FieldView>(fields).first(random() % 4);
    Status row = ParseTextRow(packet, wanted);
    if (row.ok()) {
      for (const FieldView& field : wanted) EXPECT_TRUE(field.isNull || inside(field.text, packet));
    } else {
      EXPECT_EQ(row.error().kind(), ErrorKind::kMalformed);
    }
    EXPECT_TRUE(inside(ReadLocalInfileName(packet), packet));
    RowPacket classified = ClassifyRowPacket(packet);
    EXPECT_EQ(classified.kind == RowPacket::Kind::kEnd, IsEof(packet));
    EXPECT_EQ(classified.kind == RowPacket::Kind::kErr, IsErr(packet));
    ByteReader reader(packet);
    for (size_t reads = 0; !reader.atEnd(); ++reads) {
      ASSERT_LE(reads, packet.size()) << "each read moves on";
      EXPECT_TRUE(inside(reader.lengthEncodedString(), packet));
      EXPECT_TRUE(inside(reader.nulTerminatedOrRest(), packet));
    }
  }
}

// A garbled stream gives packets no longer than what came, asks for more, or breaks with a
// fault of the framing; it never reads past what it was given.
TEST(GarbageInputTest, FrameReaderEndsInAPacketMoreOrAFault) {
  std::mt19937 random(20240602);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> stream = garbage(random, random() % 200);
    FrameReader reader(8);
    reader.SetLimit({64, "64 bytes"});
    uint8_t sequence = static_cast<uint8_t>(random());
    size_t fed = 0;
    size_t delivered = 0;
    while (true) {
      FrameReader::Progress progress = reader.Next(sequence);
      if (progress == FrameReader::Progress::kPacket) {
        delivered += reader.packet().size();
        ASSERT_LE(delivered, stream.size());
        continue;
      }
      if (progress == FrameReader::Progress::kFault) {
        ErrorKind kind = reader.fault().kind();
        EXPECT_TRUE(kind == ErrorKind::kProtocol || kind == ErrorKind::kBroken) << reader.fault().text();
        break;
      }
      if (fed == stream.size()) break;
      std::span<uint8_t> space = reader.Space();
      size_t count = std::min<size_t>({space.size(), stream.size() - fed, 1 + random() % 16});
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(fed), count, space.begin());
      reader.Commit(count);
      fed += count;
    }
  }
}

}  // namespace
}  // namespace mysql::protocol
