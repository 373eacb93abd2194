/*
 * Checks the conversion between nanosecond counts and duration text in both directions. Tables fix
 * the exact text written, the values read from accepted text and the message for each refused
 * text. A final test joins the two halves: it writes pseudo-random values with FormatDuration and
 * expects ParseDuration to return the same count.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/dsn/duration.h"

namespace mysql {
namespace {

using std::chrono::nanoseconds;

struct FormatDurationCase {
  int64_t nanoseconds;
  const char* text;
};

void PrintTo(const FormatDurationCase& c, std::ostream* os) { *os << c.nanoseconds << "ns"; }

class FormatDurationTest : public ::testing::TestWithParam<FormatDurationCase> {};

TEST_P(FormatDurationTest, WritesTheText) {
  EXPECT_EQ(FormatDuration(nanoseconds(GetParam().nanoseconds)), GetParam().text);
}

// Below one second the text uses the largest of ns, µs and ms that gives at least 1, and trailing
// zeros of the fraction are dropped. From one second on it uses hours, minutes and seconds,
// keeping zero parts after the first: 3661500000000 is 3661.5 seconds, hence "1h1m1.5s", and a
// full hour is "1h0m0s". INT64_MIN is a case of its own because its magnitude does not fit in
// int64_t, so it cannot simply be negated.
INSTANTIATE_TEST_SUITE_P(
    Durations, FormatDurationTest,
    ::testing::Values(FormatDurationCase{0, "0s"}, FormatDurationCase{1, "1ns"},
                      FormatDurationCase{999, "999ns"}, FormatDurationCase{1000, "1\xC2\xB5s"},
                      FormatDurationCase{1500, "1.5\xC2\xB5s"}, FormatDurationCase{1001, "1.001\xC2\xB5s"},
                      FormatDurationCase{999999, "999.999\xC2\xB5s"}, FormatDurationCase{1000000, "1ms"},
                      FormatDurationCase{2000000, "2ms"}, FormatDurationCase{1500000, "1.5ms"},
                      FormatDurationCase{1000001, "1.000001ms"},
                      FormatDurationCase{999999999, "999.999999ms"}, FormatDurationCase{1000000000, "1s"},
                      FormatDurationCase{5000000000, "5s"}, FormatDurationCase{1000000001, "1.000000001s"},
                      FormatDurationCase{59500000000, "59.5s"}, FormatDurationCase{60000000000, "1m0s"},
                      FormatDurationCase{90000000000, "1m30s"}, FormatDurationCase{3600000000000, "1h0m0s"},
                      FormatDurationCase{3661500000000, "1h1m1.5s"}, FormatDurationCase{-1500000, "-1.5ms"},
                      FormatDurationCase{INT64_MAX, "2562047h47m16.854775807s"},
                      FormatDurationCase{INT64_MIN, "-2562047h47m16.854775808s"}));

struct ParseDurationCase {
  const char* text;
  int64_t nanoseconds;
};

void PrintTo(const ParseDurationCase& c, std::ostream* os) { *os << c.text; }

class ParseDurationTest : public ::testing::TestWithParam<ParseDurationCase> {};

TEST_P(ParseDurationTest, ReadsTheValue) {
  auto duration = ParseDuration(GetParam().text);
  // This must stop the test on a refusal, since the next line reads the value.
  ASSERT_TRUE(duration.ok()) << duration.error().text();
  EXPECT_EQ(duration->count(), GetParam().nanoseconds);
}

// The reader takes more than the writer produces: a plus sign, a bare "0", a dot with digits on
// one side only, and repeated units, which add up, so "1s1s" is 2000000000. The micro prefix may
// be "u", the micro sign (C2 B5) or the Greek mu (CE BC). A part smaller than a nanosecond is
// lost: "1.0000000001s" reads as 1000000000.
INSTANTIATE_TEST_SUITE_P(
    Durations, ParseDurationTest,
    ::testing::Values(ParseDurationCase{"0", 0}, ParseDurationCase{"-0", 0}, ParseDurationCase{"0s", 0},
                      ParseDurationCase{"5s", 5000000000}, ParseDurationCase{"+5s", 5000000000},
                      ParseDurationCase{"-5s", -5000000000}, ParseDurationCase{"1.5ms", 1500000},
                      ParseDurationCase{".5s", 500000000}, ParseDurationCase{"5.s", 5000000000},
                      ParseDurationCase{"1m30s", 90000000000}, ParseDurationCase{"1h0m0s", 3600000000000},
                      ParseDurationCase{"1s1s", 2000000000}, ParseDurationCase{"7ns", 7},
                      ParseDurationCase{"3us", 3000}, ParseDurationCase{"3\xC2\xB5s", 3000},
                      ParseDurationCase{"3\xCE\xBCs", 3000}, ParseDurationCase{"1.0000000001s", 1000000000},
                      ParseDurationCase{"0.000000001s", 1},
                      ParseDurationCase{"9223372036854775807ns", INT64_MAX},
                      ParseDurationCase{"-9223372036854775808ns", INT64_MIN},
                      ParseDurationCase{"2562047h47m16.854775807s", INT64_MAX}));

struct DurationRefusalCase {
  const char* text;
  const char* error;
};

void PrintTo(const DurationRefusalCase& c, std::ostream* os) { *os << c.text; }

class DurationRefusalTest : public ::testing::TestWithParam<DurationRefusalCase> {};

TEST_P(DurationRefusalTest, RefusesWithTheText) {
  auto duration = ParseDuration(GetParam().text);
  // The count is streamed only if the assertion fails, which is when a value exists.
  ASSERT_FALSE(duration.ok()) << duration->count();
  EXPECT_EQ(duration.error().text(), GetParam().error);
}

// Every message quotes the whole input, even when only a later part is at fault, as in "1s5". The
// range limit applies to the sum as well as to each part: "2562047h47m17s" passes INT64_MAX only
// with its seconds. The doubled 9223372036854775808ns adds up to 2^64, which would wrap to 0 in
// unsigned 64-bit arithmetic and look valid.
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationRefusalTest,
    ::testing::Values(DurationRefusalCase{"", "invalid duration \"\""},
                      DurationRefusalCase{"-", "invalid duration \"-\""},
                      DurationRefusalCase{"5", "invalid duration \"5\": missing unit"},
                      DurationRefusalCase{"1s5", "invalid duration \"1s5\": missing unit"},
                      DurationRefusalCase{"5x", "invalid duration \"5x\": unknown unit \"x\""},
                      DurationRefusalCase{"5S", "invalid duration \"5S\": unknown unit \"S\""},
                      DurationRefusalCase{"5 s", "invalid duration \"5 s\": unknown unit \" s\""},
                      DurationRefusalCase{"s", "invalid duration \"s\""},
                      DurationRefusalCase{".s", "invalid duration \".s\""},
                      DurationRefusalCase{"--5s", "invalid duration \"--5s\""},
                      DurationRefusalCase{"9223372036854775808ns",
                                          "invalid duration \"9223372036854775808ns\": out of range"},
                      DurationRefusalCase{"2562048h", "invalid duration \"2562048h\": out of range"},
                      DurationRefusalCase{"9223372036854775808ns9223372036854775808ns",
                                          "invalid duration \"9223372036854775808ns9223372036854775808ns\": "
                                          "out of range"},
                      DurationRefusalCase{"99999999999999999999s",
                                          "invalid duration \"99999999999999999999s\": out of range"},
                      DurationRefusalCase{"2562047h47m17s",
                                          "invalid duration \"2562047h47m17s\": out of range"}));

// Whatever the writer produces, the reader gives back exactly.
TEST(DurationRoundTripTest, WrittenTextReadsBack) {
  // A xorshift generator with a fixed seed gives the same values on every run, so a failure can be
  // repeated. The state must not start at zero, because it would then stay zero.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The shift below is 1 to 63 bits, so the value keeps at most 63 bits and fits int64_t without
    // a sign. Varying it spreads the sizes from 0 or 1 nanosecond up to hours, reaching the
    // different units.
    int shift = static_cast<int>(state % 63);
    int64_t value = static_cast<int64_t>(state >> (shift + 1));
    // Odd rounds test negative values. The negation cannot overflow, as the value is at most
    // INT64_MAX; INT64_MIN is therefore left to the tables.
    if (i % 2 == 1) {
      value = -value;
    }
    std::string text = FormatDuration(nanoseconds(value));
    auto back = ParseDuration(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
    EXPECT_EQ(back->count(), value) << text;
  }
}

}  // namespace
}  // namespace mysql
