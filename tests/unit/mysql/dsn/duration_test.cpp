/*
 * Checks the conversion between nanosecond counts and duration text such as "1m30s", in both
 * directions. Separate tables cover writing, reading and the exact text of each refusal, with most
 * attention to unit boundaries and the limits of int64_t. A final test feeds pseudo-random values
 * through FormatDuration and back through ParseDuration, so the two must stay in step: a change to
 * the written form has to remain readable.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/dsn/duration.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using std::chrono::nanoseconds;

// A count of nanoseconds and the one text the writer must give for it; the reader accepts further
// spellings, listed in its own table.
struct FormatDurationCase {
  const char* name;
  int64_t nanoseconds;
  const char* text;
};

void PrintTo(const FormatDurationCase& c, std::ostream* os) { *os << c.nanoseconds << "ns"; }

class FormatDurationTest : public ::testing::TestWithParam<FormatDurationCase> {};

TEST_P(FormatDurationTest, WritesTheText) {
  EXPECT_EQ(FormatDuration(nanoseconds(GetParam().nanoseconds)), GetParam().text);
}

// Below one second the largest fitting unit is used alone, with a fraction that drops trailing
// zeros: 1500000 gives "1.5ms". From one minute on, smaller units are written even when zero, as
// in "1h0m0s". 3661500000000 is 3661.5 seconds, so 1h, 1m and 1.5s. The bytes C2 B5 are the micro
// sign in UTF-8. INT64_MIN has no positive counterpart in int64_t, so it can't be written by
// simply negating it first.
INSTANTIATE_TEST_SUITE_P(
    Durations, FormatDurationTest,
    ::testing::Values(FormatDurationCase{"Zero", 0, "0s"}, FormatDurationCase{"OneNanosecond", 1, "1ns"},
                      FormatDurationCase{"JustBelowAMicrosecond", 999, "999ns"},
                      FormatDurationCase{"OneMicrosecond", 1000, "1\xC2\xB5s"},
                      FormatDurationCase{"FractionOfMicroseconds", 1500, "1.5\xC2\xB5s"},
                      FormatDurationCase{"MicrosecondsWithNanoseconds", 1001, "1.001\xC2\xB5s"},
                      FormatDurationCase{"JustBelowAMillisecond", 999999, "999.999\xC2\xB5s"},
                      FormatDurationCase{"OneMillisecond", 1000000, "1ms"},
                      FormatDurationCase{"WholeMilliseconds", 2000000, "2ms"},
                      FormatDurationCase{"FractionOfMilliseconds", 1500000, "1.5ms"},
                      FormatDurationCase{"MillisecondsWithNanoseconds", 1000001, "1.000001ms"},
                      FormatDurationCase{"JustBelowASecond", 999999999, "999.999999ms"},
                      FormatDurationCase{"OneSecond", 1000000000, "1s"},
                      FormatDurationCase{"WholeSeconds", 5000000000, "5s"},
                      FormatDurationCase{"SecondsWithNanoseconds", 1000000001, "1.000000001s"},
                      FormatDurationCase{"JustBelowAMinute", 59500000000, "59.5s"},
                      FormatDurationCase{"OneMinute", 60000000000, "1m0s"},
                      FormatDurationCase{"MinutesAndSeconds", 90000000000, "1m30s"},
                      FormatDurationCase{"OneHour", 3600000000000, "1h0m0s"},
                      FormatDurationCase{"HoursMinutesAndSeconds", 3661500000000, "1h1m1.5s"},
                      FormatDurationCase{"Negative", -1500000, "-1.5ms"},
                      FormatDurationCase{"Largest", INT64_MAX, "2562047h47m16.854775807s"},
                      FormatDurationCase{"Smallest", INT64_MIN, "-2562047h47m16.854775808s"}),
    cardroll::testing::NameAfterCase());

// Several texts may give the same count here, so this table is not the writer's table reversed.
struct ParseDurationCase {
  const char* name;
  const char* text;
  int64_t nanoseconds;
};

void PrintTo(const ParseDurationCase& c, std::ostream* os) { *os << c.text; }

class ParseDurationTest : public ::testing::TestWithParam<ParseDurationCase> {};

TEST_P(ParseDurationTest, ReadsTheValue) {
  auto duration = ParseDuration(GetParam().text);
  // The value may be read only once the result is known to hold one, so this must stop the test
  // and not just record a failure.
  ASSERT_TRUE(duration.ok()) << duration.error().text();
  EXPECT_EQ(duration->count(), GetParam().nanoseconds);
}

// Terms are added up, and a unit may repeat: "1s1s" is two seconds. Only zero may stand without a
// unit. Microseconds can be spelled with u, the micro sign (C2 B5) or the Greek mu (CE BC). Digits
// below a nanosecond are cut off, so "1.0000000001s" is exactly one second. The minus sign allows
// a magnitude one larger than INT64_MAX, which is how INT64_MIN is read.
INSTANTIATE_TEST_SUITE_P(
    Durations, ParseDurationTest,
    ::testing::Values(
        ParseDurationCase{"BareZero", "0", 0}, ParseDurationCase{"NegativeZero", "-0", 0},
        ParseDurationCase{"ZeroSeconds", "0s", 0}, ParseDurationCase{"Seconds", "5s", 5000000000},
        ParseDurationCase{"PlusSign", "+5s", 5000000000}, ParseDurationCase{"MinusSign", "-5s", -5000000000},
        ParseDurationCase{"FractionOfMilliseconds", "1.5ms", 1500000},
        ParseDurationCase{"NoDigitBeforePoint", ".5s", 500000000},
        ParseDurationCase{"NoDigitAfterPoint", "5.s", 5000000000},
        ParseDurationCase{"MinutesAndSeconds", "1m30s", 90000000000},
        ParseDurationCase{"HoursMinutesAndSeconds", "1h0m0s", 3600000000000},
        ParseDurationCase{"RepeatedUnit", "1s1s", 2000000000}, ParseDurationCase{"Nanoseconds", "7ns", 7},
        ParseDurationCase{"MicrosecondsAsUs", "3us", 3000},
        ParseDurationCase{"MicrosecondsAsMicroSign", "3\xC2\xB5s", 3000},
        ParseDurationCase{"MicrosecondsAsGreekMu", "3\xCE\xBCs", 3000},
        ParseDurationCase{"DigitsBelowANanosecond", "1.0000000001s", 1000000000},
        ParseDurationCase{"OneNanosecondAsSeconds", "0.000000001s", 1},
        ParseDurationCase{"LargestInNanoseconds", "9223372036854775807ns", INT64_MAX},
        ParseDurationCase{"SmallestInNanoseconds", "-9223372036854775808ns", INT64_MIN},
        ParseDurationCase{"LargestInHours", "2562047h47m16.854775807s", INT64_MAX}),
    cardroll::testing::NameAfterCase());

// A text that must be refused, with the full message; the message repeats the whole input in
// quotes, not just the part that failed.
struct DurationRefusalCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const DurationRefusalCase& c, std::ostream* os) { *os << c.text; }

class DurationRefusalTest : public ::testing::TestWithParam<DurationRefusalCase> {};

TEST_P(DurationRefusalTest, RefusesWithTheText) {
  auto duration = ParseDuration(GetParam().text);
  // The streamed count is evaluated only when the assertion fails, and then the result does hold a
  // value.
  ASSERT_FALSE(duration.ok()) << duration->count();
  EXPECT_EQ(duration.error().text(), GetParam().error);
}

// A unit runs from the end of the number, so the blank in "5 s" becomes part of the unknown unit "
// s". Without a minus sign, 9223372036854775808ns is one too large. Twice that number is 2 to the
// power 64, which would wrap to 0 in an unsigned 64-bit sum, so the range has to be checked while
// adding. "2562047h47m17s" passes the largest duration by less than a second.
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationRefusalTest,
    ::testing::Values(
        DurationRefusalCase{"Empty", "", "invalid duration \"\""},
        DurationRefusalCase{"SignAlone", "-", "invalid duration \"-\""},
        DurationRefusalCase{"NumberWithoutUnit", "5", "invalid duration \"5\": missing unit"},
        DurationRefusalCase{"TrailingNumberWithoutUnit", "1s5", "invalid duration \"1s5\": missing unit"},
        DurationRefusalCase{"UnknownUnit", "5x", "invalid duration \"5x\": unknown unit \"x\""},
        DurationRefusalCase{"UpperCaseUnit", "5S", "invalid duration \"5S\": unknown unit \"S\""},
        DurationRefusalCase{"BlankBeforeUnit", "5 s", "invalid duration \"5 s\": unknown unit \" s\""},
        DurationRefusalCase{"UnitAlone", "s", "invalid duration \"s\""},
        DurationRefusalCase{"PointAndUnitAlone", ".s", "invalid duration \".s\""},
        DurationRefusalCase{"TwoSigns", "--5s", "invalid duration \"--5s\""},
        DurationRefusalCase{"NanosecondsOutOfRange", "9223372036854775808ns",
                            "invalid duration \"9223372036854775808ns\": out of range"},
        DurationRefusalCase{"HoursOutOfRange", "2562048h", "invalid duration \"2562048h\": out of range"},
        DurationRefusalCase{"SumOutOfRange", "9223372036854775808ns9223372036854775808ns",
                            "invalid duration \"9223372036854775808ns9223372036854775808ns\": "
                            "out of range"},
        DurationRefusalCase{"SecondsOutOfRange", "99999999999999999999s",
                            "invalid duration \"99999999999999999999s\": out of range"},
        DurationRefusalCase{"JustAboveTheLargest", "2562047h47m17s",
                            "invalid duration \"2562047h47m17s\": out of range"}),
    cardroll::testing::NameAfterCase());

// Whatever the writer produces, the reader gives back exactly.
TEST(DurationRoundTripTest, WrittenTextReadsBack) {
  // A fixed seed makes each run use the same values, so a failure can be repeated. It must not be
  // zero, because the xorshift steps below would then give zero forever.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The shift spreads the values over all magnitudes, from single nanoseconds to hundreds of
    // years, so every unit gets exercised. With 0 to 62 here and one more below, 1 to 63 bits are
    // dropped; the top bit is then clear and the value fits int64_t.
    int shift = static_cast<int>(state % 63);
    int64_t value = static_cast<int64_t>(state >> (shift + 1));
    // Every second value is negated. This can't overflow, since the value is at most INT64_MAX;
    // INT64_MIN is never produced here and is covered by the tables.
    if (i % 2 == 1) {
      value = -value;
    }
    std::string text = FormatDuration(nanoseconds(value));
    auto back = ParseDuration(text);
    // Stops at the first text that can't be read, since there is no value to compare after that.
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
    EXPECT_EQ(back->count(), value) << text;
  }
}

}  // namespace
}  // namespace mysql
