#include "mysql/values/text_value.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "mysql/base/quote.h"
#include "mysql/values/time_zone.h"

namespace mysql {
namespace {

using protocol::ColumnDefinition;

// ---- integers ------------------------------------------------------------------------------

Error numberError(std::string_view raw, std::string_view target, std::errc failure) {
  std::string_view reason =
      failure == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  std::string text = "converting ";
  text += QuoteText(raw);
  text += " to ";
  text += target;
  text += ": ";
  text += reason;
  return Error(ErrorKind::kMalformed, std::move(text));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits that std::from_chars should see: a single leading '+' is allowed for signed texts
// and dropped; from_chars itself takes the '-'. Empty when the sign is not acceptable.
std::string_view numberBody(std::string_view raw, bool allowSigns) {
  if (raw.empty() || !allowSigns) {
    return raw;
  }
  if (raw[0] == '+') {
    raw.remove_prefix(1);
    return !raw.empty() && raw[0] != '-' && raw[0] != '+' ? raw : std::string_view();
  }
  return raw;
}

// True when raw is exactly how the integer prints back: no sign but '-', no leading zero, no "-0".
bool isCanonicalInteger(std::string_view raw) {
  if (raw == "0") {
    return true;
  }
  if (!raw.empty() && raw[0] == '-') {
    raw.remove_prefix(1);
  }
  return !raw.empty() && raw[0] >= '1' && raw[0] <= '9';
}

// The number that is the whole of raw. Unsigned integers take no sign at all. For floating point,
// besides decimal and exponent forms this takes "inf", "infinity" and "nan" in any letter case;
// overflow and underflow are range errors.
template <typename T>
Result<T> readNumber(std::string_view raw, std::string_view target) {
  std::string_view body = numberBody(raw, std::is_signed_v<T>);
  T value = 0;
  auto [end, failure] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (body.empty() || end != body.data() + body.size()) {
    return numberError(raw, target, std::errc::invalid_argument);
  }
  if (failure != std::errc()) {
    return numberError(raw, target, failure);
  }
  return value;
}

// The decimal integer that is the whole of raw, in its plain decimal form.
template <typename Integer>
Result<std::string_view> integerAsText(std::string_view raw, std::string_view target, std::string& scratch) {
  Result<Integer> value = readNumber<Integer>(raw, target);
  if (!value) {
    return std::move(value).error();
  }
  if (isCanonicalInteger(raw)) {
    return raw;  // already the plain decimal form: no copy
  }
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, *value);
  scratch.assign(digits, written.ptr);
  return std::string_view(scratch);
}

// ---- floating point ------------------------------------------------------------------------

// Plain positional form of the digits d1d2...dn scaled so that d1 stands at 10^exponent.
void appendPlain(std::string& out, std::string_view digits, int exponent) {
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  size_t integerDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
    return;
  }
  out += digits.substr(0, integerDigits);
  out += '.';
  out += digits.substr(integerDigits);
}

// The shortest digits that read back as the same value, in exponent form ("1.5e-07", at least
// two exponent digits) when the decimal exponent is below -4 or at least 6, else plain.
template <typename Float>
std::string_view floatAsText(Float value, std::string& scratch) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buffer[40];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
  size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), written.ptr, exponent);
  if (exponent < -4 || exponent >= 6) {
    scratch.assign(scientific);
    return scratch;
  }
  std::string_view mantissa = scientific.substr(0, e);
  bool negative = mantissa[0] == '-';
  if (negative) {
    mantissa.remove_prefix(1);
  }
  char digits[24];
  size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') {
      digits[count++] = c;
    }
  }
  scratch.clear();
  if (negative) {
    scratch += '-';
  }
  appendPlain(scratch, std::string_view(digits, count), exponent);
  return scratch;
}

template <typename Float>
Result<std::string_view> floatTextAsText(std::string_view raw, std::string_view target,
                                         std::string& scratch) {
  Result<Float> value = readNumber<Float>(raw, target);
  if (!value) {
    return std::move(value).error();
  }
  return floatAsText(*value, scratch);
}

// ---- dates and times -----------------------------------------------------------------------

// Layout of the longest accepted text; 'd' stands for a digit. A text is a prefix of it of
// length 10 (date), 19 (date and time) or 21 to 26 (with a fraction of 1 to 6 digits).
constexpr std::string_view kDateTimeLayout = "dddd-dd-dd dd:dd:dd.dddddd";
constexpr std::string_view kZeroDateTime = "0000-00-00 00:00:00.000000";

struct LocalDateTime {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::string_view fraction;  // the digits after '.', possibly none
};

std::string_view dateTypeName(uint8_t type) {
  switch (type) {
    case protocol::kTypeTimestamp:
      return "TIMESTAMP";
    case protocol::kTypeDateTime:
      return "DATETIME";
    default:
      return "DATE";
  }
}

Error timeError(std::string_view raw, uint8_t type, std::string_view reason) {
  std::string text = "parsing time ";
  text += QuoteText(raw);
  text += " as ";
  text += dateTypeName(type);
  text += ": ";
  text += reason;
  return Error(ErrorKind::kMalformed, std::move(text));
}

bool hasDateTimeLength(size_t length) {
  return length == 10 || length == 19 || (length >= 21 && length <= 26);
}

bool matchesLayout(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    bool wantsDigit = kDateTimeLayout[i] == 'd';
    if (wantsDigit ? !isDigit(raw[i]) : raw[i] != kDateTimeLayout[i]) {
      return false;
    }
  }
  return true;
}

unsigned digitsAt(std::string_view raw, size_t position, size_t count) {
  unsigned value = 0;
  for (size_t i = position; i < position + count; ++i) {
    value = value * 10 + static_cast<unsigned>(raw[i] - '0');
  }
  return value;
}

// The fields of a text that matched the layout; the first field out of its range is named.
std::string_view fieldOutOfRange(const LocalDateTime& t) {
  if (t.month < 1 || t.month > 12) {
    return "month out of range";
  }
  if (!std::chrono::year_month_day(std::chrono::year(t.year), std::chrono::month(t.month),
                                   std::chrono::day(t.day))
           .ok()) {
    return "day out of range";
  }
  if (t.hour > 23) {
    return "hour out of range";
  }
  if (t.minute > 59) {
    return "minute out of range";
  }
  return t.second > 59 ? "second out of range" : "";
}

Result<LocalDateTime> readDateTime(std::string_view raw, uint8_t type) {
  if (!hasDateTimeLength(raw.size()) || !matchesLayout(raw)) {
    return timeError(raw, type, "invalid syntax");
  }
  LocalDateTime t;
  t.year = static_cast<int>(digitsAt(raw, 0, 4));
  t.month = digitsAt(raw, 5, 2);
  t.day = digitsAt(raw, 8, 2);
  if (raw.size() > 10) {
    t.hour = digitsAt(raw, 11, 2);
    t.minute = digitsAt(raw, 14, 2);
    t.second = digitsAt(raw, 17, 2);
  }
  if (raw.size() > 20) {
    t.fraction = raw.substr(20);
  }
  if (std::string_view reason = fieldOutOfRange(t); !reason.empty()) {
    return timeError(raw, type, reason);
  }
  return t;
}

char* writeDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* writeYear(char* out, int year) {
  if (year < 0) {
    *out++ = '-';
    year = -year;
  }
  unsigned value = static_cast<unsigned>(year);
  int width = value >= 10000 ? (value >= 100000 ? 6 : 5) : 4;
  return writeDigits(out, value, width);
}

// "Z" for a zero offset, else sign, hours, ':' and minutes (seconds of an offset are dropped).
char* writeOffset(char* out, std::chrono::seconds offset) {
  if (offset.count() == 0) {
    *out++ = 'Z';
    return out;
  }
  long long zoneMinutes = offset.count() / 60;
  *out++ = zoneMinutes < 0 ? '-' : '+';
  unsigned minutes = static_cast<unsigned>(zoneMinutes < 0 ? -zoneMinutes : zoneMinutes);
  out = writeDigits(out, minutes / 60, 2);
  *out++ = ':';
  return writeDigits(out, minutes % 60, 2);
}

// RFC 3339 with the fraction's trailing zeros dropped and no '.' for a zero fraction. Offsets
// are whole seconds, so the fraction is the one received.
std::string_view writeRfc3339(const ZonedTime& zoned, std::string_view fraction, std::string& scratch) {
  const absl::CivilSecond& local = zoned.local;
  while (!fraction.empty() && fraction.back() == '0') {
    fraction.remove_suffix(1);
  }
  char buffer[48];
  char* out = writeYear(buffer, static_cast<int>(local.year()));
  *out++ = '-';
  out = writeDigits(out, static_cast<unsigned>(local.month()), 2);
  *out++ = '-';
  out = writeDigits(out, static_cast<unsigned>(local.day()), 2);
  *out++ = 'T';
  out = writeDigits(out, static_cast<unsigned>(local.hour()), 2);
  *out++ = ':';
  out = writeDigits(out, static_cast<unsigned>(local.minute()), 2);
  *out++ = ':';
  out = writeDigits(out, static_cast<unsigned>(local.second()), 2);
  if (!fraction.empty()) {
    *out++ = '.';
    out += fraction.copy(out, fraction.size());
  }
  out = writeOffset(out, zoned.offset);
  scratch.assign(buffer, out);
  return scratch;
}

Result<std::string_view> dateTimeAsText(const ColumnDefinition& column, std::string_view raw,
                                        const absl::TimeZone& zone, std::string& scratch) {
  if (hasDateTimeLength(raw.size()) && raw == kZeroDateTime.substr(0, raw.size())) {
    return std::string_view("0001-01-01T00:00:00Z");
  }
  Result<LocalDateTime> read = readDateTime(raw, column.type);
  if (!read) {
    return std::move(read).error();
  }
  const LocalDateTime& t = *read;
  absl::CivilSecond local(t.year, t.month, t.day, t.hour, t.minute, t.second);
  return writeRfc3339(PlaceInZone(zone, local), t.fraction, scratch);
}

bool isDateType(uint8_t type) {
  return type == protocol::kTypeTimestamp || type == protocol::kTypeDate || type == protocol::kTypeDateTime ||
         type == protocol::kTypeNewDate;
}

}  // namespace

bool ConvertsValueText(const ColumnDefinition& column, const ValueOptions& options) {
  switch (column.type) {
    case protocol::kTypeTiny:
    case protocol::kTypeShort:
    case protocol::kTypeLong:
    case protocol::kTypeInt24:
    case protocol::kTypeYear:
    case protocol::kTypeLongLong:
    case protocol::kTypeFloat:
    case protocol::kTypeDouble:
      return true;
    default:
      return options.parseTime && isDateType(column.type);
  }
}

Result<std::string_view> ConvertValueToText(const ColumnDefinition& column, std::string_view raw,
                                            const ValueOptions& options, std::string& scratch) {
  if (!ConvertsValueText(column, options)) {
    return raw;
  }
  switch (column.type) {
    case protocol::kTypeTiny:
    case protocol::kTypeShort:
    case protocol::kTypeLong:
    case protocol::kTypeInt24:
    case protocol::kTypeYear:
      return integerAsText<int64_t>(raw, "int64", scratch);
    case protocol::kTypeLongLong:
      if ((column.flags & protocol::kFlagUnsigned) != 0) {
        return integerAsText<uint64_t>(raw, "uint64", scratch);
      }
      return integerAsText<int64_t>(raw, "int64", scratch);
    case protocol::kTypeFloat:
      return floatTextAsText<float>(raw, "float32", scratch);
    case protocol::kTypeDouble:
      return floatTextAsText<double>(raw, "float64", scratch);
    default:
      return dateTimeAsText(column, raw, options.loc, scratch);
  }
}

}  // namespace mysql
