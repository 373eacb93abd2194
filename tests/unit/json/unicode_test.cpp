/*
 * Table tests for the UTF-8 and case-folding functions: replacing invalid bytes, encoding code
 * points, folding one code point, and comparing whole texts. The folding tests build on one
 * another: a table checks chosen mappings, a sweep checks that a second fold changes nothing, and
 * the comparison applies folding to decoded text. Inputs outside ASCII are written as byte escapes
 * or code point numbers, so the encoding of the source does not affect them.
 */
#include "json/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One replacement stands for each bad byte, not for each broken sequence. In E2 82 41, E2 fails
// because 41 is no continuation byte, 82 then fails on its own, and 41 is copied: two replacements
// and "A".
TEST(Utf8Test, ReplacesEachByteThatBeginsNoWellFormedSequence) {
  struct Case {
    std::string input;
    std::string output;
  };
  // The split literals matter: a hex escape takes in every hex digit after it, so "\x82A" would be
  // one escape too large for a char.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"caf\xE9", "caf" + kFffd},                                                        // a Latin-1 byte
      {"\xE9t\xE9", kFffd + "t" + kFffd},
      {"\x80", kFffd},                         // lone continuation byte
      {"\xC0\x80", repeat(kFffd, 2)},          // overlong NUL
      {"\xE0\x80\xAF", repeat(kFffd, 3)},      // overlong
      {"\xED\xA0\x80", repeat(kFffd, 3)},      // encoded surrogate
      {"\xF4\x90\x80\x80", repeat(kFffd, 4)},  // above U+10FFFF
      {"\xE2\x82", repeat(kFffd, 2)},          // truncated at the end
      {"\xE2\x82"
       "A",
       repeat(kFffd, 2) + "A"},  // truncated before ASCII
      {"\xF5\xFF", repeat(kFffd, 2)},
      {"\xF0\x9F\x98", repeat(kFffd, 3)},
      {"\xEF\xBF\xBD", kFffd},  // U+FFFD itself stays as it is
  };
  for (const auto& c : cases) {
    std::string out;
    // The function appends to its target, so each case needs a new empty string.
    AppendSanitizedUtf8(c.input, out);
    EXPECT_EQ(out, c.output) << "input of " << c.input.size() << " bytes";
  }
}

// The rows sit on both sides of each change in length: 7F takes one byte and 80 two, 7FF two and
// 800 three, FFFF three and 10000 four. For 0x80 the bits split into 00010 and 000000, which gives
// C2 80.
TEST(Utf8Test, EncodesCodePointsAndRefusesSurrogates) {
  struct Case {
    char32_t codePoint;
    std::string bytes;
  };
  // The NUL row needs the count constructor, because a string built from the literal "\0" would be
  // empty.
  const Case cases[] = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, kFffd},
      {0xDFFF, kFffd},
      {0x110000, kFffd},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(c.codePoint, out);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<uint32_t>(c.codePoint);
  }
}

// Simple folding maps one code point to one code point, so 0xDF stays as it is instead of becoming
// "ss", and 0x1E9E folds to 0xDF. The rows for '@' and '[' catch a range that is one too wide at
// either end of A to Z.
TEST(CaseFoldTest, FoldsSimpleMappings) {
  struct Case {
    char32_t from;
    char32_t to;
  };
  const Case cases[] = {
      {'A', 'a'},       {'Z', 'z'},       {'a', 'a'},         {'@', '@'},
      {'[', '['},       {0x212A, 'k'},    {0x17F, 's'},       {0xB5, 0x3BC},
      {0xC0, 0xE0},     {0xD7, 0xD7},  // × is no letter
      {0xDE, 0xFE},     {0xDF, 0xDF},     {0x100, 0x101},     {0x101, 0x101},
      {0x130, 0x130},  // İ: no simple folding
      {0x131, 0x131},   {0x178, 0xFF},    {0x179, 0x17A},     {0x17A, 0x17A},
      {0x1C4, 0x1C6},   {0x1C5, 0x1C6},   {0x1CB, 0x1CC},     {0x1DB, 0x1DC},
      {0x1E9E, 0xDF},   {0x391, 0x3B1},   {0x3A2, 0x3A2},     {0x3A3, 0x3C3},
      {0x3C2, 0x3C3},   {0x3F4, 0x3B8},   {0x3D0, 0x3B2},     {0x345, 0x3B9},
      {0x1FBE, 0x3B9},  {0x400, 0x450},   {0x410, 0x430},     {0x42F, 0x44F},
      {0x460, 0x461},   {0x4C0, 0x4CF},   {0x4C1, 0x4C2},     {0x1C80, 0x432},
      {0x531, 0x561},   {0x2126, 0x3C9},  {0x212B, 0xE5},     {0xFF21, 0xFF41},
      {0x1F59, 0x1F51}, {0x1F5A, 0x1F5A}, {0x10400, 0x10400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(FoldCase(c.from)), static_cast<uint32_t>(c.to))
        << std::hex << static_cast<uint32_t>(c.from);
  }
}

// A folded code point is already in its folded form; a wrong table entry usually breaks this.
TEST(CaseFoldTest, FoldingIsIdempotent) {
  // The sweep covers the first two planes, surrogates included. ASSERT stops at the first failure,
  // so a wrong range does not print thousands of messages.
  for (char32_t c = 0; c < 0x20000; ++c) {
    char32_t folded = FoldCase(c);
    ASSERT_EQ(static_cast<uint32_t>(FoldCase(folded)), static_cast<uint32_t>(folded))
        << std::hex << static_cast<uint32_t>(c);
  }
}

// Equal texts may differ in byte length: the Kelvin sign takes three bytes and "k" one. A shortcut
// that compares sizes first would break these rows.
TEST(CaseFoldTest, ComparesTextsUnderFolding) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"User", "user", true},
      {"User", "USER", true},
      {"User", "uSeR", true},
      {"User", "Users", false},
      {"User", "Use", false},
      {"", "", true},
      {"Passwd", "Pa\xC5\xBF\xC5\xBFwd", true},  // long s
      {"MaxAllowedPacket",
       "MaxAllowedPac\xE2\x84\xAA"
       "et",
       true},  // Kelvin sign
      {"Kelvin",
       "\xE2\x84\xAA"
       "ELVIN",
       true},
      {"Stra\xC3\x9F"
       "e",
       "STRA\xE1\xBA\x9E"
       "E",
       true},                                          // ß and capital ẞ
      {"\xCE\xA3\xCE\xB9", "\xCF\x82\xCE\x99", true},  // Σι and ςΙ
      {"\xD0\x96", "\xD0\xB6", true},                  // Ж ж
      {"i", "\xC4\xB0", false},                        // İ folds only in full or Turkic folding
      {"a\xFF", "A\xFE", true},                        // both invalid bytes count as U+FFFD
      {"Net", "Net\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The swapped call puts the longer text on the other side, so "User" and "Use" test a leftover
    // tail in both arguments.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace json
