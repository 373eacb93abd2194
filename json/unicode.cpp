/*
 * Encodes code points as UTF-8, repairs invalid UTF-8, and compares texts without regard to case.
 * EqualFold walks two texts together, taking code points from nextCodePoint and passing them
 * through FoldCase, which searches the constant table kFoldRanges. That search relies on the table
 * being sorted without overlaps, which is checked at compile time. AppendUtf8 does the encoding,
 * and AppendSanitizedUtf8 uses it to write the replacement character between runs of well-formed
 * bytes. The functions keep no state between calls.
 */
#include "json/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace json {
namespace {

// Reads one code point and advances; a byte that begins no well-formed sequence gives U+FFFD.
char32_t nextCodePoint(std::string_view& bytes) {
  // The view is the caller's own and moves forward, by one byte even on invalid input, so that a
  // loop over it makes progress.
  common::DecodedSequence sequence = common::DecodeFirstSequence(bytes);
  if (sequence.length == 0) {
    bytes.remove_prefix(1);
    return kReplacementCharacter;
  }
  bytes.remove_prefix(sequence.length);
  return sequence.codePoint;
}

// A run of code points [first, last] that fold by one offset: first folds to `foldedFirst`.
// With `alternating`, only every second code point from `first` on folds (upper/lower pairs).
struct FoldRange {
  char32_t first;
  // Inclusive. In an alternating run this is the last upper case letter: pairs(0x100, 0x12E) ends
  // before 0x12F, which is lower case already and folds to itself.
  char32_t last;
  char32_t foldedFirst;
  bool alternating;
};

// A run of one, so the distance from first is 0 and the result is `to`.
constexpr FoldRange single(char32_t from, char32_t to) { return {from, from, to, false}; }
constexpr FoldRange block(char32_t first, char32_t last, char32_t foldedFirst) {
  return {first, last, foldedFirst, false};
}
// Upper case at even distance from `first`, its lower case right after it.
constexpr FoldRange pairs(char32_t first, char32_t last) { return {first, last, first + 1, true}; }

// Sorted by first code point.
constexpr FoldRange kFoldRanges[] = {
    block(0x41, 0x5A, 0x61),
    single(0xB5, 0x3BC),
    block(0xC0, 0xD6, 0xE0),
    block(0xD8, 0xDE, 0xF8),
    // Latin Extended-A
    pairs(0x100, 0x12E),
    pairs(0x132, 0x136),
    pairs(0x139, 0x147),
    pairs(0x14A, 0x176),
    single(0x178, 0xFF),
    pairs(0x179, 0x17D),
    single(0x17F, 0x73),
    // Latin Extended-B
    single(0x181, 0x253),
    pairs(0x182, 0x184),
    single(0x186, 0x254),
    single(0x187, 0x188),
    block(0x189, 0x18A, 0x256),
    single(0x18B, 0x18C),
    single(0x18E, 0x1DD),
    single(0x18F, 0x259),
    single(0x190, 0x25B),
    single(0x191, 0x192),
    single(0x193, 0x260),
    single(0x194, 0x263),
    single(0x196, 0x269),
    single(0x197, 0x268),
    single(0x198, 0x199),
    single(0x19C, 0x26F),
    single(0x19D, 0x272),
    single(0x19F, 0x275),
    pairs(0x1A0, 0x1A4),
    single(0x1A6, 0x280),
    single(0x1A7, 0x1A8),
    single(0x1A9, 0x283),
    single(0x1AC, 0x1AD),
    single(0x1AE, 0x288),
    single(0x1AF, 0x1B0),
    block(0x1B1, 0x1B2, 0x28A),
    pairs(0x1B3, 0x1B5),
    single(0x1B7, 0x292),
    single(0x1B8, 0x1B9),
    single(0x1BC, 0x1BD),
    single(0x1C4, 0x1C6),
    single(0x1C5, 0x1C6),
    single(0x1C7, 0x1C9),
    single(0x1C8, 0x1C9),
    single(0x1CA, 0x1CC),
    pairs(0x1CB, 0x1DB),
    pairs(0x1DE, 0x1EE),
    single(0x1F1, 0x1F3),
    pairs(0x1F2, 0x1F4),
    single(0x1F6, 0x195),
    single(0x1F7, 0x1BF),
    pairs(0x1F8, 0x21E),
    single(0x220, 0x19E),
    pairs(0x222, 0x232),
    single(0x23A, 0x2C65),
    single(0x23B, 0x23C),
    single(0x23D, 0x19A),
    single(0x23E, 0x2C66),
    single(0x241, 0x242),
    single(0x243, 0x180),
    single(0x244, 0x289),
    single(0x245, 0x28C),
    pairs(0x246, 0x24E),
    // Combining ypogegrammeni and Greek
    single(0x345, 0x3B9),
    pairs(0x370, 0x372),
    single(0x376, 0x377),
    single(0x37F, 0x3F3),
    single(0x386, 0x3AC),
    block(0x388, 0x38A, 0x3AD),
    single(0x38C, 0x3CC),
    block(0x38E, 0x38F, 0x3CD),
    block(0x391, 0x3A1, 0x3B1),
    block(0x3A3, 0x3AB, 0x3C3),
    single(0x3C2, 0x3C3),
    single(0x3CF, 0x3D7),
    single(0x3D0, 0x3B2),
    single(0x3D1, 0x3B8),
    single(0x3D5, 0x3C6),
    single(0x3D6, 0x3C0),
    pairs(0x3D8, 0x3EE),
    single(0x3F0, 0x3BA),
    single(0x3F1, 0x3C1),
    single(0x3F4, 0x3B8),
    single(0x3F5, 0x3B5),
    single(0x3F7, 0x3F8),
    single(0x3F9, 0x3F2),
    single(0x3FA, 0x3FB),
    block(0x3FD, 0x3FF, 0x37B),
    // Cyrillic
    block(0x400, 0x40F, 0x450),
    block(0x410, 0x42F, 0x430),
    pairs(0x460, 0x480),
    pairs(0x48A, 0x4BE),
    single(0x4C0, 0x4CF),
    pairs(0x4C1, 0x4CD),
    pairs(0x4D0, 0x52E),
    // Armenian, Georgian
    block(0x531, 0x556, 0x561),
    block(0x10A0, 0x10C5, 0x2D00),
    single(0x10C7, 0x2D27),
    single(0x10CD, 0x2D2D),
    // Cyrillic Extended-C
    single(0x1C80, 0x432),
    single(0x1C81, 0x434),
    single(0x1C82, 0x43E),
    block(0x1C83, 0x1C84, 0x441),
    single(0x1C85, 0x442),
    single(0x1C86, 0x44A),
    single(0x1C87, 0x463),
    single(0x1C88, 0xA64B),
    // Latin Extended Additional
    pairs(0x1E00, 0x1E94),
    single(0x1E9B, 0x1E61),
    single(0x1E9E, 0xDF),
    pairs(0x1EA0, 0x1EFE),
    // Greek Extended
    block(0x1F08, 0x1F0F, 0x1F00),
    block(0x1F18, 0x1F1D, 0x1F10),
    block(0x1F28, 0x1F2F, 0x1F20),
    block(0x1F38, 0x1F3F, 0x1F30),
    block(0x1F48, 0x1F4D, 0x1F40),
    {0x1F59, 0x1F5F, 0x1F51, true},
    block(0x1F68, 0x1F6F, 0x1F60),
    block(0x1F88, 0x1F8F, 0x1F80),
    block(0x1F98, 0x1F9F, 0x1F90),
    block(0x1FA8, 0x1FAF, 0x1FA0),
    block(0x1FB8, 0x1FB9, 0x1FB0),
    block(0x1FBA, 0x1FBB, 0x1F70),
    single(0x1FBC, 0x1FB3),
    single(0x1FBE, 0x3B9),
    block(0x1FC8, 0x1FCB, 0x1F72),
    single(0x1FCC, 0x1FC3),
    block(0x1FD8, 0x1FD9, 0x1FD0),
    block(0x1FDA, 0x1FDB, 0x1F76),
    block(0x1FE8, 0x1FE9, 0x1FE0),
    block(0x1FEA, 0x1FEB, 0x1F7A),
    single(0x1FEC, 0x1FE5),
    block(0x1FF8, 0x1FF9, 0x1F78),
    block(0x1FFA, 0x1FFB, 0x1F7C),
    single(0x1FFC, 0x1FF3),
    // Letter-like symbols, number forms, enclosed letters
    single(0x2126, 0x3C9),
    single(0x212A, 0x6B),
    single(0x212B, 0xE5),
    single(0x2132, 0x214E),
    block(0x2160, 0x216F, 0x2170),
    single(0x2183, 0x2184),
    block(0x24B6, 0x24CF, 0x24D0),
    // Glagolitic, Latin Extended-C
    block(0x2C00, 0x2C2F, 0x2C30),
    single(0x2C60, 0x2C61),
    single(0x2C62, 0x26B),
    single(0x2C63, 0x1D7D),
    single(0x2C64, 0x27D),
    pairs(0x2C67, 0x2C6B),
    single(0x2C6D, 0x251),
    single(0x2C6E, 0x271),
    single(0x2C6F, 0x250),
    single(0x2C70, 0x252),
    single(0x2C72, 0x2C73),
    single(0x2C75, 0x2C76),
    block(0x2C7E, 0x2C7F, 0x23F),
    // Cyrillic Extended-B
    pairs(0xA640, 0xA66C),
    pairs(0xA680, 0xA69A),
    // Fullwidth Latin
    block(0xFF21, 0xFF3A, 0xFF41),
};

// Compares the end of one range with the start of the next, so equal or overlapping bounds fail as
// well as a wrong order.
constexpr bool isSorted() {
  for (std::size_t i = 1; i < std::size(kFoldRanges); ++i) {
    if (kFoldRanges[i - 1].last >= kFoldRanges[i].first) return false;
  }
  return true;
}
// FoldCase looks at a single candidate range, so a misplaced entry would hide others from its
// search; here it stops the build instead.
static_assert(isSorted(), "fold ranges must be sorted and must not overlap");

}  // namespace

void AppendUtf8(char32_t codePoint, std::string& out) {
  // Done before the length is chosen, so the replacement goes through the three-byte branch like
  // other code points of its size.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = kReplacementCharacter;
  // The branches below pass values that fit in one byte, so the narrowing loses nothing.
  auto put = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC3 0xA9.
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2 0x82 0xAC.
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    // The limit of U+10FFFF enforced above keeps this first byte at 0xF4 or below.
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

// The bytes must not lie inside `out`, whose buffer can move when it grows.
void AppendSanitizedUtf8(std::string_view bytes, std::string& out) {
  std::size_t valid = 0;  // the well-formed bytes not yet appended, appended in one go
  while (valid < bytes.size()) {
    std::size_t length = WellFormedSequenceLength(bytes.substr(valid));
    if (length > 0) {
      valid += length;
      continue;
    }
    // For 'a', 0xFF, 'b' this appends "a", then U+FFFD, drops two bytes and starts over at 'b',
    // which the append after the loop writes.
    out.append(bytes.substr(0, valid));
    AppendUtf8(kReplacementCharacter, out);
    bytes.remove_prefix(valid + 1);
    valid = 0;
  }
  // The loop ends when the whole remainder is well formed, so it can be appended unchecked; it may
  // be empty.
  out.append(bytes);
}

char32_t FoldCase(char32_t codePoint) {
  if (codePoint < 0x80) {
    return (codePoint >= 'A' && codePoint <= 'Z') ? codePoint + 0x20 : codePoint;
  }
  // Finds the first range that starts beyond the code point; the one before it is the sole range
  // that can contain it. For U+00C9 that is 0xC0 to 0xD6, and distance 9 gives 0xE0 + 9 = 0xE9.
  const FoldRange* range =
      std::upper_bound(std::begin(kFoldRanges), std::end(kFoldRanges), codePoint,
                       [](char32_t value, const FoldRange& candidate) { return value < candidate.first; });
  // Guards the decrement, which may not step back from the first entry.
  if (range == std::begin(kFoldRanges)) return codePoint;
  --range;
  // The code point lies in a gap between ranges, as U+00D7 does between 0xD6 and 0xD8.
  if (codePoint > range->last) return codePoint;
  char32_t distance = codePoint - range->first;
  if (range->alternating) {
    // An odd distance is a letter that is already folded. The offset may be negative; unsigned
    // arithmetic wraps and still comes out right: 0x1F5B is at distance 2 in the run from 0x1F59
    // to 0x1F51, and gives 0x1F53.
    return distance % 2 == 0 ? codePoint + (range->foldedFirst - range->first) : codePoint;
  }
  return range->foldedFirst + distance;
}

// The view is passed by value, so the caller's own is not advanced.
char32_t FirstCodePoint(std::string_view bytes) { return nextCodePoint(bytes); }

// The lengths cannot be compared up front, because equal texts may differ in size: the Kelvin sign
// U+212A takes three bytes and folds to the one-byte 'k'.
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto x = static_cast<unsigned char>(a.front());
    auto y = static_cast<unsigned char>(b.front());
    if (x < 0x80 && y < 0x80) {  // the common case, without decoding
      if (FoldCase(x) != FoldCase(y)) return false;
      a.remove_prefix(1);
      b.remove_prefix(1);
      continue;
    }
    // Reached when at least one side is not ASCII; each side advances by the length of its own
    // sequence.
    if (FoldCase(nextCodePoint(a)) != FoldCase(nextCodePoint(b))) return false;
  }
  // If one text ran out first it is merely a prefix of the other, which is not equality; two empty
  // texts are equal.
  return a.empty() && b.empty();
}

}  // namespace json
