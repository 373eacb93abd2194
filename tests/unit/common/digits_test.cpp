/*
 * Checks the number readers: HexDigitValue for one character, ParseDecimalDigits for unsigned text
 * under a limit, and ParseInt64 for signed text. The two parsers are tested from tables whose rows
 * hold a text and the expected value, with nullopt standing for a refusal.
 */
#include "common/digits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace common {
namespace {

TEST(HexDigitValueTest, BothCasesAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), static_cast<int>(i)) << digits[i];
    // The digits 0 to 9 have no upper case and are simply checked twice; from index 10 on this
    // tests 'A' to 'F'.
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i)) << digits[i];
  }
  // Mostly the characters just outside the accepted ranges: '/' and ':' around the digits, '@' and
  // 'G' around A to F, '`' and 'g' around a to f. The byte 0x80 is negative where char is signed.
  for (char c : std::string("gG/:@`\x7f\x80 ")) {
    EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
  }
}

// The label becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
struct DecimalCase {
  std::string label;
  std::string text;
  // Inclusive: 65535 passes with a limit of 65535, and 65536 does not.
  uint64_t limit;
  std::optional<uint64_t> expected;
};

class ParseDecimalDigitsTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimalDigitsTest, ReadsDigitsUpToTheLimit) {
  EXPECT_EQ(ParseDecimalDigits(GetParam().text, GetParam().limit), GetParam().expected);
}

// Leading zeros do not count against the limit: "0065535" still reads as 65535. The last row is
// 2^64, which would wrap to 0 in 64 bits if overflow went unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDecimalDigitsTest,
    ::testing::Values(DecimalCase{"zero", "0", 10, 0}, DecimalCase{"leading_zeros", "0065535", 65535, 65535},
                      DecimalCase{"at_the_limit", "65535", 65535, 65535},
                      DecimalCase{"above_the_limit", "65536", 65535, std::nullopt},
                      DecimalCase{"digit_above_a_small_limit", "9", 5, std::nullopt},
                      DecimalCase{"empty", "", 10, std::nullopt},
                      DecimalCase{"plus_sign", "+1", 10, std::nullopt},
                      DecimalCase{"minus_sign", "-1", 10, std::nullopt},
                      DecimalCase{"blank", "1 ", 10, std::nullopt},
                      DecimalCase{"largest_unsigned", "18446744073709551615", UINT64_MAX, UINT64_MAX},
                      DecimalCase{"past_64_bits", "18446744073709551616", UINT64_MAX, std::nullopt}),
    [](const auto& info) { return info.param.label; });

struct Int64Case {
  std::string label;
  std::string text;
  std::optional<int64_t> expected;
};

class ParseInt64Test : public ::testing::TestWithParam<Int64Case> {};

TEST_P(ParseInt64Test, ReadsSignedDecimal) { EXPECT_EQ(ParseInt64(GetParam().text), GetParam().expected); }

// The range is lopsided: 9223372036854775808 is refused when positive but accepted after a minus
// sign, as INT64_MIN. "1.0" and "1e3" are refused although their values are whole.
INSTANTIATE_TEST_SUITE_P(Cases, ParseInt64Test,
                         ::testing::Values(Int64Case{"plain", "42", 42}, Int64Case{"plus", "+42", 42},
                                           Int64Case{"minus", "-42", -42}, Int64Case{"minus_zero", "-0", 0},
                                           Int64Case{"largest", "9223372036854775807", INT64_MAX},
                                           Int64Case{"past_largest", "9223372036854775808", std::nullopt},
                                           Int64Case{"smallest", "-9223372036854775808", INT64_MIN},
                                           Int64Case{"past_smallest", "-9223372036854775809", std::nullopt},
                                           Int64Case{"sign_alone", "-", std::nullopt},
                                           Int64Case{"two_signs", "+-1", std::nullopt},
                                           Int64Case{"fraction", "1.0", std::nullopt},
                                           Int64Case{"exponent", "1e3", std::nullopt},
                                           Int64Case{"empty", "", std::nullopt}),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace common
