// Reading UTF-8, for the JSON reader and the client's quoting alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// The length of the well-formed UTF-8 sequence at the start of the bytes, or 0 when there is
// none (overlong forms, surrogates and values above U+10FFFF are not well-formed).
std::size_t WellFormedSequenceLength(std::string_view bytes);

struct DecodedSequence {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: the bytes begin no well-formed sequence
};

// The code point of the well-formed sequence at the start of the bytes and its length.
DecodedSequence DecodeFirstSequence(std::string_view bytes);

}  // namespace common
