/*
 * Checks the first UTF-8 sequence by its lead byte, which fixes the length and the range of the
 * second byte, and decodes only what passed that check.
 */
#include "common/utf8.h"

namespace common {
namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t WellFormedSequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  // C0 and C1 are left out, as they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, since at(1) and the loop below read up to length bytes.
  if (bytes.size() < length || !isContinuation(at(1), secondLow, secondHigh)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(at(i))) return 0;
  }
  return length;
}

DecodedSequence DecodeFirstSequence(std::string_view bytes) {
  std::size_t length = WellFormedSequenceLength(bytes);
  if (length == 0) return {};
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  char32_t codePoint = 0;
  switch (length) {
    case 1:
      codePoint = byte(0);
      break;
    case 2:
      // The lead gives the high bits and each continuation byte six more: C3 A9 becomes (3 << 6) |
      // 0x29 = 0xE9.
      codePoint = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      codePoint = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    default:
      codePoint =
          ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
  return {codePoint, length};
}

}  // namespace common
