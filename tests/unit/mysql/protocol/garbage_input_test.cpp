// Arbitrary bytes must give a record or an error, never a read outside the packet; the address
// sanitizer build turns any such read into a failure.
#include <gtest/gtest.h>

#include <array>
#include <random>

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

TEST(GarbageInputTest, EveryParserStaysInsideItsInput) {
  std::mt19937 random(20240601);
  std::array<FieldView, 3> fields;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> packet = garbage(random, random() % 80);
    (void)ParseGreeting(packet);
    (void)ParseAuthSwitch(packet);
    (void)ParseOk(packet);
    (void)ParseErr(packet);
    (void)ParseColumnCount(packet);
    (void)ParseColumnDefinition(packet, true);
    (void)ParseTextRow(packet, std::span<FieldView>(fields).first(random() % 4));
    (void)ReadLocalInfileName(packet);
    if (IsEof(packet)) {
      (void)ParseEof(packet);
    }
    ByteReader reader(packet);
    while (!reader.atEnd()) {
      (void)reader.lengthEncodedString();
      (void)reader.nulTerminatedOrRest();
    }
  }
}

}  // namespace
}  // namespace mysql::protocol
