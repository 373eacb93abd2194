/*
 * Converts nanosecond counts to text and back over the full signed 64-bit range. Both directions
 * work on an unsigned magnitude and apply the sign last, because the most negative count has the
 * magnitude 2^63, one more than a positive count can reach. Writing fills a buffer from its end
 * towards its start, smallest unit first. Reading consumes the text from the front, one number and
 * unit at a time, and adds up the groups.
 */
#include "mysql/dsn/duration.h"

#include <array>
#include <cstdint>
#include <optional>

#include "mysql/base/quote.h"

namespace mysql {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative duration
constexpr uint64_t kSecond = 1000000000;

// Writes the fraction digits of value / 10^precision before end, dropping trailing zeros;
// returns the new start and leaves the integer part in value.
char* formatFraction(char* end, uint64_t& value, int precision) {
  char* start = end;
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    char digit = static_cast<char>('0' + value % 10);
    // Digits come out lowest first, so zeros met before the first other digit are the trailing
    // ones. 1500000 with precision 6 yields ".5" and leaves 1 in value.
    printed = printed || digit != '0';
    if (printed) {
      *--start = digit;
    }
    value /= 10;
  }
  if (printed) {
    *--start = '.';
  }
  return start;
}

char* formatInteger(char* end, uint64_t value) {
  char* start = end;
  // The body runs at least once, so that zero is written as "0", which "1h0m0s" needs.
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return start;
}

Error invalidDuration(std::string_view text, std::string_view reason = {}) {
  std::string message = "invalid duration " + QuoteText(text);
  if (!reason.empty()) {
    message += ": ";
    message += reason;
  }
  return Error::Refused(std::move(message));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false on overflow past 2^63.
bool consumeInteger(std::string_view& text, uint64_t& value, bool& any) {
  value = 0;
  any = false;
  while (!text.empty() && isDigit(text.front())) {
    // Tested before multiplying, so the product cannot wrap around; the second test catches a last
    // digit that goes past the limit. 2^63 itself passes, as a negative duration may need it.
    if (value > kLimit / 10) {
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(text.front() - '0');
    if (value > kLimit) {
      return false;
    }
    any = true;
    text.remove_prefix(1);
  }
  return true;
}

// Consumes fraction digits; digits beyond what fits are read and ignored.
void consumeFraction(std::string_view& text, uint64_t& value, double& scale, bool& any) {
  value = 0;
  scale = 1;
  any = false;
  bool full = false;
  while (!text.empty() && isDigit(text.front())) {
    uint64_t digit = static_cast<uint64_t>(text.front() - '0');
    text.remove_prefix(1);
    any = true;
    // Once one digit is dropped all later ones must be, or a smaller digit would land in the wrong
    // decimal place. The scale grows only with digits kept, so value / scale remains the fraction.
    if (full || value > (kLimit - 1) / 10 || value * 10 + digit > kLimit) {
      full = true;
      continue;
    }
    value = value * 10 + digit;
    scale *= 10;
  }
}

std::optional<uint64_t> unitNanoseconds(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", kSecond},
      {"m", 60 * kSecond},
      {"h", 3600 * kSecond},
  }};
  for (const auto& [name, nanoseconds] : kUnits) {
    if (name == unit) {
      return nanoseconds;
    }
  }
  return std::nullopt;
}

// Consumes the unit that follows a number: everything up to the next number; its nanoseconds.
Result<uint64_t> consumeUnit(std::string_view& rest, std::string_view text) {
  size_t unitLength = 0;
  // The unit is matched as a whole word, so "ms" is not taken for "m" followed by something else,
  // and a blank before the unit makes it unknown.
  while (unitLength < rest.size() && rest[unitLength] != '.' && !isDigit(rest[unitLength])) {
    ++unitLength;
  }
  if (unitLength == 0) {
    return invalidDuration(text, "missing unit");
  }
  std::string_view unitName = rest.substr(0, unitLength);
  rest.remove_prefix(unitLength);
  std::optional<uint64_t> unit = unitNanoseconds(unitName);
  if (!unit) {
    return invalidDuration(text, "unknown unit " + QuoteText(unitName));
  }
  return *unit;
}

// Consumes one number and its unit ("1.5h") from the front of rest; its nanoseconds, at most
// 2^63. Errors quote the whole text.
Result<uint64_t> consumeGroup(std::string_view& rest, std::string_view text) {
  // The caller must pass a rest that is not empty; ParseDuration calls only while text remains.
  if (rest.front() != '.' && !isDigit(rest.front())) {
    return invalidDuration(text);
  }
  uint64_t whole = 0;
  bool anyWhole = false;
  if (!consumeInteger(rest, whole, anyWhole)) {
    return invalidDuration(text, "out of range");
  }
  uint64_t fraction = 0;
  double scale = 1;
  bool anyFraction = false;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    consumeFraction(rest, fraction, scale, anyFraction);
  }
  // Digits may be missing on one side of the dot, as in "1.s" or ".5s", but not on both.
  if (!anyWhole && !anyFraction) {
    return invalidDuration(text);
  }
  Result<uint64_t> unit = consumeUnit(rest, text);
  if (!unit.ok()) {
    return std::move(unit).error();
  }
  // Dividing the limit avoids a product that could wrap around.
  if (whole > kLimit / *unit) {
    return invalidDuration(text, "out of range");
  }
  uint64_t group = whole * *unit;
  if (fraction > 0) {
    // For "1.5h" this adds 5 * (3600000000000 / 10) = 1800000000000 to the whole hour. The cast
    // drops what is below a nanosecond, so "1.5ns" is 1.
    group += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
    if (group > kLimit) {
      return invalidDuration(text, "out of range");
    }
  }
  return group;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  // The longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  std::array<char, 40> buffer{};
  char* end = buffer.data() + buffer.size();
  char* start = end;
  bool negative = duration.count() < 0;
  uint64_t value = static_cast<uint64_t>(duration.count());
  if (negative) {
    // Negated as unsigned, since the most negative count has no positive signed counterpart.
    value = ~value + 1;
  }
  if (value == 0) {
    return "0s";
  }
  if (value < kSecond) {
    int precision = 0;
    *--start = 's';
    if (value < 1000) {
      *--start = 'n';
    } else if (value < 1000000) {
      // The precision is the number of decimal places between a nanosecond and the unit: 1500 is
      // written "1.5µs". The two bytes of the micro sign go in last byte first, as the buffer
      // fills backwards.
      precision = 3;
      *--start = '\xB5';
      *--start = '\xC2';
    } else {
      precision = 6;
      *--start = 'm';
    }
    start = formatFraction(start, value, precision);
    start = formatInteger(start, value);
  } else {
    *--start = 's';
    // Splits off the nanoseconds and leaves whole seconds in value. From 3600 of them come "0s",
    // "0m" and "1h", written in that order and read as "1h0m0s".
    start = formatFraction(start, value, 9);
    start = formatInteger(start, value % 60);
    uint64_t minutes = value / 60;
    if (minutes > 0) {
      *--start = 'm';
      start = formatInteger(start, minutes % 60);
      uint64_t hours = minutes / 60;
      if (hours > 0) {
        *--start = 'h';
        start = formatInteger(start, hours);
      }
    }
  }
  if (negative) {
    *--start = '-';
  }
  return std::string(start, end);
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Zero may stand without a unit, also after a sign; any other number without one is refused.
  if (rest == "0") {
    return std::chrono::nanoseconds{0};
  }
  if (rest.empty()) {
    return invalidDuration(text);
  }
  uint64_t total = 0;
  while (!rest.empty()) {
    Result<uint64_t> group = consumeGroup(rest, text);
    if (!group.ok()) {
      return std::move(group).error();
    }
    if (*group > kLimit - total) {  // checked before adding, so the sum cannot wrap around
      return invalidDuration(text, "out of range");
    }
    total += *group;
  }
  if (negative) {
    // A total of 2^63 is valid here and becomes the most negative count; without the minus sign it
    // is refused below.
    return std::chrono::nanoseconds{static_cast<int64_t>(~total + 1)};
  }
  if (total > kLimit - 1) {
    return invalidDuration(text, "out of range");
  }
  return std::chrono::nanoseconds{static_cast<int64_t>(total)};
}

}  // namespace mysql
