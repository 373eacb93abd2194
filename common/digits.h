// Reading hexadecimal and decimal digits, for the JSON reader and the client alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// The value of a hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);

// The value of a run of decimal digits that is at most `limit`; none when the text is empty,
// holds anything but 0-9 (a sign included) or is larger.
std::optional<uint64_t> ParseDecimalDigits(std::string_view digits, uint64_t limit);

// A decimal integer with an optional leading "+" or "-" that fits in 64 signed bits.
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace common
