/*
 * Converts digit characters to numbers by plain range checks, with ParseInt64 taking off the sign
 * and leaving digits and range to ParseDecimalDigits.
 */
#include "common/digits.h"

namespace common {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> ParseDecimalDigits(std::string_view digits, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value cannot overflow: with limit 255 and value 25, digit 5
    // passes (250 / 10 = 25) and 6 fails (249 / 10 = 24).
    if (digit > limit || value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  std::optional<uint64_t> magnitude = ParseDecimalDigits(text, limit);
  if (!magnitude) return std::nullopt;
  // Negated while unsigned, because 2^63 has no positive int64_t.
  return negative ? static_cast<int64_t>(~*magnitude + 1) : static_cast<int64_t>(*magnitude);
}

}  // namespace common
