// UTF-8 and simple case folding, as the reader needs them for strings and key matching.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace json {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

using common::WellFormedSequenceLength;

// The code point that the bytes begin with; U+FFFD when they begin no well-formed sequence.
char32_t FirstCodePoint(std::string_view bytes);

// Appends the code point in UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(char32_t codePoint, std::string& out);

// Appends the bytes with every byte that does not begin a well-formed sequence replaced by one
// U+FFFD: one replacement per offending byte, decoding resuming at the next byte.
void AppendSanitizedUtf8(std::string_view bytes, std::string& out);

// The simple case folding of one code point (the "C" and "S" mappings of the Unicode
// case folding data) for Latin, Greek, Cyrillic, Armenian, Georgian, Glagolitic and the
// letter-like symbols; any other code point folds to itself.
char32_t FoldCase(char32_t codePoint);

// Whether two UTF-8 texts are equal when each code point is folded; invalid bytes count as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace json
