/*
 * Checks how a column value received as text becomes the text handed on: numbers are parsed and
 * printed again, dates are placed in a time zone when parsing is on, and other types pass byte for
 * byte. Tables of rows feed one parameterized suite; each row is made into a column definition and
 * options, converted, and compared with its expected text or error. The same rows check
 * ConvertsValueText, which predicts from column and options whether a value can change. The plain
 * tests at the end look at storage: a result is a view into the raw bytes or into a scratch string
 * the caller lends.
 */
#include "mysql/values/text_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/values/time_zone.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using namespace std::string_literals;
using protocol::FieldType;

constexpr uint16_t kUnsigned = protocol::kFlagUnsigned;
constexpr uint16_t kZerofill = 0x0040;

// The row owns raw, so a view that a conversion returns into it stays valid for as long as the row
// lives.
struct Case {
  const char* name;
  uint8_t type;
  uint16_t flags;
  // A plain literal would end at its first zero byte here, so rows with embedded zeros need the s
  // suffix, which keeps the full length.
  std::string raw;
  // When off, date text comes back untouched, even "not a date". A TIME column is not parsed even
  // when this is on: "838:59:59" stays as it is.
  bool parseTime;
  const char* zone;  // nullptr: UTC
  std::string expected;
  bool fails = false;  // expected is then the error's text
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing row;
// without it the message would show the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

protocol::ColumnDefinition columnOf(const Case& c) {
  protocol::ColumnDefinition column;
  column.name = "Name";
  column.type = c.type;
  column.flags = c.flags;
  return column;
}

ValueOptions optionsOf(const Case& c) {
  ValueOptions options;
  options.parseTime = c.parseTime;
  options.loc = c.zone == nullptr ? absl::UTCTimeZone() : *LoadZone(c.zone);
  return options;
}

// The column and options are temporaries that end with this call, so the result may point only
// into c.raw or scratch. Both must outlive the returned view, and another call with the same
// scratch may overwrite it.
Result<std::string_view> convert(const Case& c, std::string& scratch) {
  return ConvertValueToText(columnOf(c), c.raw, optionsOf(c), scratch);
}

class ValueAsTextTest : public testing::TestWithParam<Case> {};

TEST_P(ValueAsTextTest, GivesExpectedTextOrError) {
  const Case& c = GetParam();
  // Starting with old content exposes a conversion that appends to scratch without clearing it
  // first.
  std::string scratch = "left over from the previous row";
  Result<std::string_view> text = convert(c, scratch);
  if (c.fails) {
    // ASSERT leaves the test if the conversion succeeded, so error() below is called only on a
    // failed result.
    ASSERT_FALSE(text.ok()) << "got " << *text;
    EXPECT_EQ(text.error().text(), c.expected);
    // A value that cannot be converted must not cost the caller the connection.
    EXPECT_FALSE(text.error().breaksConnection());
  } else {
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(std::string(*text), c.expected);
  }
}

constexpr auto kTiny = FieldType::kTypeTiny;
constexpr auto kShort = FieldType::kTypeShort;
constexpr auto kLong = FieldType::kTypeLong;
constexpr auto kInt24 = FieldType::kTypeInt24;
// Treated as a number like the others, so the year "0000" comes back as "0" and not as four
// digits.
constexpr auto kYear = FieldType::kTypeYear;
// Without the unsigned flag the range is -9223372036854775808 to 9223372036854775807, and one step
// past either end is out of range. With the flag the top is 18446744073709551615, and "-1" is a
// syntax error rather than a range error.
constexpr auto kLongLong = FieldType::kTypeLongLong;

// Printing the parsed number again drops padding, a plus sign and the minus of "-0": "0000007"
// gives "7" and "-007" gives "-7", with or without the zerofill flag. Syntax wins over range:
// "99999999999999999999x" is too large for int64, yet its trailing letter makes it invalid syntax.
// Errors quote the input with escapes, so a newline byte in the value shows up as a backslash and
// an n.
const Case kIntegerCases[] = {
    {"int_plain", kLong, 0, "7", false, nullptr, "7"},
    {"int_zerofill", kLong, kZerofill | kUnsigned, "0000007", false, nullptr, "7"},
    {"int_all_zeros", kInt24, kZerofill, "0000", false, nullptr, "0"},
    {"int_negative", kShort, 0, "-32768", false, nullptr, "-32768"},
    {"int_negative_leading_zero", kTiny, 0, "-007", false, nullptr, "-7"},
    {"int_minus_zero", kTiny, 0, "-0", false, nullptr, "0"},
    {"int_plus_sign", kLong, 0, "+42", false, nullptr, "42"},
    {"year_column", kYear, kUnsigned | kZerofill, "2024", false, nullptr, "2024"},
    {"year_zero", kYear, kUnsigned | kZerofill, "0000", false, nullptr, "0"},
    {"tiny_unsigned_read_signed", kTiny, kUnsigned, "255", false, nullptr, "255"},
    {"int_unsigned_read_signed", kLong, kUnsigned, "4294967295", false, nullptr, "4294967295"},
    {"bigint_max", kLongLong, 0, "9223372036854775807", false, nullptr, "9223372036854775807"},
    {"bigint_min", kLongLong, 0, "-9223372036854775808", false, nullptr, "-9223372036854775808"},
    {"bigint_overflow", kLongLong, 0, "9223372036854775808", false, nullptr,
     R"(converting "9223372036854775808" to int64: value out of range)", true},
    {"bigint_underflow", kLongLong, 0, "-9223372036854775809", false, nullptr,
     R"(converting "-9223372036854775809" to int64: value out of range)", true},
    {"bigint_unsigned_max", kLongLong, kUnsigned, "18446744073709551615", false, nullptr,
     "18446744073709551615"},
    {"bigint_unsigned_zerofill", kLongLong, kUnsigned | kZerofill, "00000000000000000042", false, nullptr,
     "42"},
    {"bigint_unsigned_overflow", kLongLong, kUnsigned, "18446744073709551616", false, nullptr,
     R"(converting "18446744073709551616" to uint64: value out of range)", true},
    {"bigint_unsigned_negative", kLongLong, kUnsigned, "-1", false, nullptr,
     R"(converting "-1" to uint64: invalid syntax)", true},
    {"bigint_unsigned_above_int64", kLongLong, kUnsigned, "9223372036854775808", false, nullptr,
     "9223372036854775808"},
    {"int_trailing_garbage", kLong, 0, "12x", false, nullptr, R"(converting "12x" to int64: invalid syntax)",
     true},
    {"int_overflow_then_garbage", kLongLong, 0, "99999999999999999999x", false, nullptr,
     R"(converting "99999999999999999999x" to int64: invalid syntax)", true},
    {"int_empty", kLong, 0, "", false, nullptr, R"(converting "" to int64: invalid syntax)", true},
    {"int_sign_only", kLong, 0, "-", false, nullptr, R"(converting "-" to int64: invalid syntax)", true},
    {"int_double_sign", kLong, 0, "+-5", false, nullptr, R"(converting "+-5" to int64: invalid syntax)",
     true},
    {"int_space", kLong, 0, " 5", false, nullptr, R"(converting " 5" to int64: invalid syntax)", true},
    {"int_fraction", kLong, 0, "5.0", false, nullptr, R"(converting "5.0" to int64: invalid syntax)", true},
    {"int_error_quotes_bytes", kLong, 0, "1\n\"2", false, nullptr,
     R"(converting "1\n\"2" to int64: invalid syntax)", true},
};
// A cursor skips the columns ConvertsValueText rules out, so it must allow every value that does
// not come back unchanged.
TEST_P(ValueAsTextTest, ConvertsValueTextAllowsEveryChangedValue) {
  const Case& c = GetParam();
  // The check runs one way only. A row that comes back unchanged, such as "7", proves nothing,
  // since the rule sees the column and options but not the bytes. Failing rows count as well,
  // because skipping their column would hide the error.
  if (c.fails || c.expected != c.raw) {
    EXPECT_TRUE(ConvertsValueText(columnOf(c), optionsOf(c)));
  }
}

INSTANTIATE_TEST_SUITE_P(Integers, ValueAsTextTest, testing::ValuesIn(kIntegerCases),
                         cardroll::testing::NameAfterCase());

// Parsed at 32 bits, so "3.14159265358979" comes back as "3.1415927", and "1e39" is out of range
// although a double could hold it.
constexpr auto kFloat = FieldType::kTypeFloat;
// Infinity and NaN are accepted and printed as "+Inf", "-Inf" and "NaN", while hexadecimal input
// is refused. Unlike an integer, "-0" keeps its sign.
constexpr auto kDouble = FieldType::kTypeDouble;

// The output has the fewest digits that read back as the same number, so "2.50" gives "2.5". Plain
// notation holds from 0.0001 up to just below a million; outside that an exponent of at least two
// digits is used. "999999.5" therefore stays plain, "1000000" becomes "1e+06" and "0.00001"
// becomes "1e-05". The form of the input does not matter: "1e21" and the same number written out
// both give "1e+21".
const Case kFloatCases[] = {
    {"float_tenth_is_shortest_for_32_bits", kFloat, 0, "0.1", false, nullptr, "0.1"},
    {"float_rounds_to_32_bits", kFloat, 0, "3.14159265358979", false, nullptr, "3.1415927"},
    {"float_million_exponent", kFloat, 0, "1234567", false, nullptr, "1.234567e+06"},
    {"float_negative_small", kFloat, 0, "-2.5e-05", false, nullptr, "-2.5e-05"},
    {"float_overflow", kFloat, 0, "1e39", false, nullptr,
     R"(converting "1e39" to float32: value out of range)", true},
    {"double_tenth", kDouble, 0, "0.1", false, nullptr, "0.1"},
    {"double_full_precision", kDouble, 0, "0.30000000000000004", false, nullptr, "0.30000000000000004"},
    {"double_1e21", kDouble, 0, "1e21", false, nullptr, "1e+21"},
    {"double_1e21_positional", kDouble, 0, "1000000000000000000000", false, nullptr, "1e+21"},
    {"double_hundred_thousand_plain", kDouble, 0, "100000", false, nullptr, "100000"},
    {"double_below_million_plain", kDouble, 0, "999999.5", false, nullptr, "999999.5"},
    {"double_million_exponent", kDouble, 0, "1000000", false, nullptr, "1e+06"},
    {"double_1234567", kDouble, 0, "1234567", false, nullptr, "1.234567e+06"},
    {"double_ten_thousandth_plain", kDouble, 0, "0.0001", false, nullptr, "0.0001"},
    {"double_hundred_thousandth_exponent", kDouble, 0, "0.00001", false, nullptr, "1e-05"},
    {"double_tenth_millionth", kDouble, 0, "1e-7", false, nullptr, "1e-07"},
    {"double_negative_small", kDouble, 0, "-2.5e-05", false, nullptr, "-2.5e-05"},
    {"double_mixed_plain", kDouble, 0, "-123.456", false, nullptr, "-123.456"},
    {"double_plain_with_zeros", kDouble, 0, "120", false, nullptr, "120"},
    {"double_three_digit_exponent", kDouble, 0, "1.5E+300", false, nullptr, "1.5e+300"},
    {"double_zero", kDouble, 0, "0", false, nullptr, "0"},
    {"double_minus_zero", kDouble, 0, "-0", false, nullptr, "-0"},
    {"double_trailing_zeros", kDouble, 0, "2.50", false, nullptr, "2.5"},
    {"double_plus_sign", kDouble, 0, "+1.5", false, nullptr, "1.5"},
    {"double_largest", kDouble, 0, "1.7976931348623157e308", false, nullptr, "1.7976931348623157e+308"},
    {"double_infinity", kDouble, 0, "inf", false, nullptr, "+Inf"},
    {"double_minus_infinity", kDouble, 0, "-Infinity", false, nullptr, "-Inf"},
    {"double_nan", kDouble, 0, "NaN", false, nullptr, "NaN"},
    {"double_overflow", kDouble, 0, "1e400", false, nullptr,
     R"(converting "1e400" to float64: value out of range)", true},
    {"double_garbage", kDouble, 0, "1.5abc", false, nullptr,
     R"(converting "1.5abc" to float64: invalid syntax)", true},
    {"double_dangling_exponent", kDouble, 0, "1e", false, nullptr,
     R"(converting "1e" to float64: invalid syntax)", true},
    {"double_empty", kDouble, 0, "", false, nullptr, R"(converting "" to float64: invalid syntax)", true},
    {"double_hex_refused", kDouble, 0, "0x10", false, nullptr,
     R"(converting "0x10" to float64: invalid syntax)", true},
};
INSTANTIATE_TEST_SUITE_P(Floats, ValueAsTextTest, testing::ValuesIn(kFloatCases),
                         cardroll::testing::NameAfterCase());

// A fraction may have one to six digits; a dot with none after it, or with seven, is invalid
// syntax.
constexpr auto kDateTime = FieldType::kTypeDateTime;
// A date stands for midnight in the chosen zone, so "2024-03-05" in Kathmandu ends in
// T00:00:00+05:45.
constexpr auto kDate = FieldType::kTypeDate;
constexpr auto kTimestamp = FieldType::kTypeTimestamp;
// Errors for this type say DATE, the same as for kDate.
constexpr auto kNewDate = FieldType::kTypeNewDate;
// An offset of +05:45 shows that minutes are printed and not just whole hours.
constexpr const char* kKathmandu = "Asia/Kathmandu";
// Daylight time gives this zone one local hour a year that is skipped and one that occurs twice;
// the rows for 2024-03-10 and 2024-11-03 rely on that.
constexpr const char* kNewYork = "America/New_York";

// The raw text is read as local time in the zone and printed with its offset, or Z when that is
// zero, as in a London winter. A skipped time uses the offset before the change: 02:30:00.25 at
// -05:00 is 07:30:00.25 UTC, printed as 03:30:00.25-04:00. A repeated time takes its first
// occurrence. An all-zero value becomes year 1 in UTC whatever the zone, but "0000-00-00 12:00:00"
// gets the normal checks and fails on its month.
const Case kDateCases[] = {
    {"datetime6_utc", kDateTime, 0, "2024-03-05 06:07:08.123456", true, nullptr,
     "2024-03-05T06:07:08.123456Z"},
    {"datetime_no_fraction", kDateTime, 0, "2024-03-05 06:07:08", true, nullptr, "2024-03-05T06:07:08Z"},
    {"datetime_fraction_trailing_zeros", kDateTime, 0, "2024-03-05 06:07:08.120000", true, nullptr,
     "2024-03-05T06:07:08.12Z"},
    {"datetime_zero_fraction", kDateTime, 0, "2024-03-05 06:07:08.000", true, nullptr,
     "2024-03-05T06:07:08Z"},
    {"datetime_one_fraction_digit", kDateTime, 0, "2024-03-05 06:07:08.5", true, nullptr,
     "2024-03-05T06:07:08.5Z"},
    {"timestamp_utc", kTimestamp, 0, "1970-01-01 00:00:01", true, nullptr, "1970-01-01T00:00:01Z"},
    {"date_utc", kDate, 0, "2024-02-29", true, nullptr, "2024-02-29T00:00:00Z"},
    {"newdate_utc", kNewDate, 0, "1999-12-31", true, nullptr, "1999-12-31T00:00:00Z"},
    {"datetime_kathmandu", kDateTime, 0, "2024-03-05 06:07:08.123456", true, kKathmandu,
     "2024-03-05T06:07:08.123456+05:45"},
    {"date_kathmandu", kDate, 0, "2024-03-05", true, kKathmandu, "2024-03-05T00:00:00+05:45"},
    {"datetime_new_york_winter", kDateTime, 0, "2024-01-15 12:00:00", true, kNewYork,
     "2024-01-15T12:00:00-05:00"},
    {"datetime_new_york_summer", kDateTime, 0, "2024-07-15 12:00:00.000001", true, kNewYork,
     "2024-07-15T12:00:00.000001-04:00"},
    {"ambiguous_takes_earlier_offset", kDateTime, 0, "2024-11-03 01:30:00", true, kNewYork,
     "2024-11-03T01:30:00-04:00"},
    {"nonexistent_moves_forward", kDateTime, 0, "2024-03-10 02:30:00.25", true, kNewYork,
     "2024-03-10T03:30:00.25-04:00"},
    {"just_before_gap", kDateTime, 0, "2024-03-10 01:59:59", true, kNewYork, "2024-03-10T01:59:59-05:00"},
    {"new_york_after_listed_transitions", kDateTime, 0, "2040-07-15 12:00:00", true, kNewYork,
     "2040-07-15T12:00:00-04:00"},
    {"new_york_before_1970", kDateTime, 0, "1950-07-15 12:00:00", true, kNewYork,
     "1950-07-15T12:00:00-04:00"},
    // Before standard time the zone keeps local mean time, -4:56:02; the offset's seconds are dropped.
    {"new_york_local_mean_time", kDateTime, 0, "1850-01-15 12:00:00", true, kNewYork,
     "1850-01-15T12:00:00-04:56"},
    {"london_winter_is_z", kDateTime, 0, "2024-01-15 12:00:00", true, "Europe/London",
     "2024-01-15T12:00:00Z"},
    {"zero_date", kDate, 0, "0000-00-00", true, nullptr, "0001-01-01T00:00:00Z"},
    {"zero_datetime", kDateTime, 0, "0000-00-00 00:00:00", true, nullptr, "0001-01-01T00:00:00Z"},
    {"zero_datetime6", kDateTime, 0, "0000-00-00 00:00:00.000000", true, nullptr, "0001-01-01T00:00:00Z"},
    {"zero_datetime_ignores_zone", kTimestamp, 0, "0000-00-00 00:00:00.00", true, kKathmandu,
     "0001-01-01T00:00:00Z"},
    {"year_zero_kept", kDate, 0, "0000-01-01", true, nullptr, "0000-01-01T00:00:00Z"},
    {"last_moment", kDateTime, 0, "9999-12-31 23:59:59.999999", true, nullptr, "9999-12-31T23:59:59.999999Z"},
    {"month_13", kDateTime, 0, "2024-13-01 00:00:00", true, nullptr,
     R"(parsing time "2024-13-01 00:00:00" as DATETIME: month out of range)", true},
    {"month_zero", kDate, 0, "2024-00-10", true, nullptr,
     R"(parsing time "2024-00-10" as DATE: month out of range)", true},
    {"day_zero", kNewDate, 0, "2024-01-00", true, nullptr,
     R"(parsing time "2024-01-00" as DATE: day out of range)", true},
    {"february_30", kDate, 0, "2023-02-29", true, nullptr,
     R"(parsing time "2023-02-29" as DATE: day out of range)", true},
    {"hour_24", kTimestamp, 0, "2024-01-01 24:00:00", true, nullptr,
     R"(parsing time "2024-01-01 24:00:00" as TIMESTAMP: hour out of range)", true},
    {"minute_60", kDateTime, 0, "2024-01-01 00:60:00", true, nullptr,
     R"(parsing time "2024-01-01 00:60:00" as DATETIME: minute out of range)", true},
    {"second_60", kDateTime, 0, "2024-01-01 00:00:60", true, nullptr,
     R"(parsing time "2024-01-01 00:00:60" as DATETIME: second out of range)", true},
    {"bad_separator", kDateTime, 0, "2024/01/01 00:00:00", true, nullptr,
     R"(parsing time "2024/01/01 00:00:00" as DATETIME: invalid syntax)", true},
    {"t_separator_refused", kDateTime, 0, "2024-01-01T00:00:00", true, nullptr,
     R"(parsing time "2024-01-01T00:00:00" as DATETIME: invalid syntax)", true},
    {"dot_without_fraction", kDateTime, 0, "2024-01-01 00:00:00.", true, nullptr,
     R"(parsing time "2024-01-01 00:00:00." as DATETIME: invalid syntax)", true},
    {"seven_fraction_digits", kDateTime, 0, "2024-01-01 00:00:00.1234567", true, nullptr,
     R"(parsing time "2024-01-01 00:00:00.1234567" as DATETIME: invalid syntax)", true},
    {"letter_in_fraction", kDateTime, 0, "2024-01-01 00:00:00.12a", true, nullptr,
     R"(parsing time "2024-01-01 00:00:00.12a" as DATETIME: invalid syntax)", true},
    {"short_date", kDate, 0, "2024-1-01", true, nullptr,
     R"(parsing time "2024-1-01" as DATE: invalid syntax)", true},
    {"empty_date", kDate, 0, "", true, nullptr, R"(parsing time "" as DATE: invalid syntax)", true},
    {"zero_date_with_time_refused", kDateTime, 0, "0000-00-00 12:00:00", true, nullptr,
     R"(parsing time "0000-00-00 12:00:00" as DATETIME: month out of range)", true},
    {"datetime_parse_time_off", kDateTime, 0, "2024-03-05 06:07:08.123456", false, kKathmandu,
     "2024-03-05 06:07:08.123456"},
    {"bad_date_parse_time_off", kDate, 0, "not a date", false, nullptr, "not a date"},
    {"zero_date_parse_time_off", kDate, 0, "0000-00-00", false, nullptr, "0000-00-00"},
    {"time_never_parsed", FieldType::kTypeTime, 0, "838:59:59", true, nullptr, "838:59:59"},
};
INSTANTIATE_TEST_SUITE_P(Dates, ValueAsTextTest, testing::ValuesIn(kDateCases),
                         cardroll::testing::NameAfterCase());

// Expected equals raw in each row, because these types are passed on as bytes: invalid UTF-8
// survives, and the decimal "007.50" keeps the zeros that number parsing would drop. The rule test
// below also walks this table, so a row whose column can be converted does not belong here.
const Case kByteCases[] = {
    {"varchar_invalid_utf8_and_nul", FieldType::kTypeVarString, 0, "a\xff\0b\xc3"s, true, nullptr,
     "a\xff\0b\xc3"s},
    {"char_spaces_kept", FieldType::kTypeString, 0, "  padded  ", false, nullptr, "  padded  "},
    {"blob_binary", FieldType::kTypeBlob, 0x0080, "\0\x01\x02\xfe"s, false, nullptr, "\0\x01\x02\xfe"s},
    {"empty_text", FieldType::kTypeVarString, 0, "", false, nullptr, ""},
    {"decimal_not_reformatted", FieldType::kTypeNewDecimal, 0, "007.50", false, nullptr, "007.50"},
    {"bit_bytes", FieldType::kTypeBit, kUnsigned, "\x01"s, false, nullptr, "\x01"s},
    {"enum_text", FieldType::kTypeString, 0x0100, "red", false, nullptr, "red"},
    {"json_text", FieldType::kTypeJson, 0, R"({"a": 1})", false, nullptr, R"({"a": 1})"},
};
INSTANTIATE_TEST_SUITE_P(Bytes, ValueAsTextTest, testing::ValuesIn(kByteCases),
                         cardroll::testing::NameAfterCase());

TEST(ValueAsTextRule, ByteTypesAndUnparsedDatesNeedNoConversion) {
  for (const Case& c : kByteCases) {
    EXPECT_FALSE(ConvertsValueText(columnOf(c), optionsOf(c))) << c.name;
  }
  // A date column needs conversion only once parsing is asked for, and options left at their
  // defaults are expected not to ask for it.
  protocol::ColumnDefinition date;
  date.type = FieldType::kTypeDateTime;
  EXPECT_FALSE(ConvertsValueText(date, ValueOptions{}));
}

// Values are views: the byte-copy path and already-plain integers must not copy anything, and
// re-printed integers must reuse the scratch buffer rather than allocate.
TEST(ValueAsTextStorage, ByteCopyAndPlainIntegersPointIntoRaw) {
  // Expected stays empty because only the address and length of the view are checked. The integers
  // are already in the form that printing would give.
  const Case cases[] = {
      {"varchar", FieldType::kTypeVarString, 0, "Black Lotus", false, nullptr, ""},
      {"datetime_parse_time_off", kDateTime, 0, "2024-03-05 06:07:08", false, nullptr, ""},
      {"plain_int", kLong, 0, "-12345", false, nullptr, ""},
      {"plain_bigint_unsigned", kLongLong, kUnsigned, "18446744073709551615", false, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string scratch;
    Result<std::string_view> text = convert(c, scratch);
    ASSERT_TRUE(text.ok()) << c.name;
    // Comparing addresses and not text is the point: an equal copy in scratch would pass a text
    // comparison but fail here.
    EXPECT_EQ(text->data(), c.raw.data()) << c.name;
    EXPECT_EQ(text->size(), c.raw.size()) << c.name;
  }
}

TEST(ValueAsTextStorage, ReprintedIntegerReusesScratchCapacity) {
  const Case c{"zerofill", kLongLong, kUnsigned | kZerofill, "00000000000000000042", false, nullptr, ""};
  std::string scratch;
  // Room for far more than the 20 input digits, so the conversion has no need to grow the string.
  // The address is taken afterwards, since reserve may move the buffer.
  scratch.reserve(64);
  const char* buffer = scratch.data();
  Result<std::string_view> text = convert(c, scratch);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "42");
  // The view must begin at the start of scratch; the next check shows that scratch itself kept its
  // buffer.
  EXPECT_EQ(text->data(), buffer);
  EXPECT_EQ(scratch.data(), buffer);
}

// The caller keeps one scratch string for a whole result: a shorter value after a longer one
// must not carry the longer one's tail.
TEST(ValueAsTextStorage, ScratchReusedAcrossRows) {
  // Order matters, with long results before short ones. If "0.5" only overwrote the start of
  // "1.234567125e+06", the result would read "0.534567125e+06".
  const std::vector<Case> rows = {
      {"long", kDouble, 0, "1234567.125", false, nullptr, "1.234567125e+06"},
      {"short", kDouble, 0, "0.5", false, nullptr, "0.5"},
      {"datetime", kDateTime, 0, "2024-03-05 06:07:08.1", true, kNewYork, "2024-03-05T06:07:08.1-05:00"},
      {"int", kTiny, 0, "+1", false, nullptr, "1"},
  };
  // Declared outside the loop so that each row meets what the previous one left. Each view is
  // compared before the next conversion can overwrite it.
  std::string scratch;
  for (const Case& c : rows) {
    Result<std::string_view> text = convert(c, scratch);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(std::string(*text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace mysql
