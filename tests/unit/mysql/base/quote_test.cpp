/*
 * Two parameterized suites fix how text is made readable in messages. QuoteText adds double quotes
 * and escapes whatever is not printable, while EscapeControls adds no quotes and escapes control
 * characters other than tab. Both suites take their input and expected output from the same case
 * type.
 */
#include <gtest/gtest.h>

#include "mysql/base/quote.h"
#include "tests/support/test_names.h"

namespace {

struct QuoteCase {
  // Becomes part of the test's name, so it must be unique within its suite.
  const char* name;
  std::string text;
  std::string quoted;
};

class QuoteTextTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTextTest, QuotesAndEscapes) { EXPECT_EQ(mysql::QuoteText(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteTextTest,
    ::testing::Values(QuoteCase{"Empty", "", "\"\""}, QuoteCase{"Plain", "Name", "\"Name\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"ShortEscapes", "\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
                      QuoteCase{"ControlBytes", std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
                      QuoteCase{"PrintableUtf8", "\xC3\xA6ther \xE2\x84\xAA",
                                "\"\xC3\xA6ther \xE2\x84\xAA\""},                // printable UTF-8
                      QuoteCase{"InvalidUtf8", "\xFF\xC3(", "\"\\xff\\xc3(\""},  // invalid UTF-8
                      QuoteCase{"C1Control", "\xC2\x85", "\"\\u0085\""},         // C1 control
                      QuoteCase{"InvisibleFormatting", "\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF",
                                "\"\\u00a0|\\u200b|\\ufeff\""},
                      QuoteCase{"PrivateUse", "\xEE\x80\x80", "\"\\ue000\""},                // private use
                      QuoteCase{"LanguageTag", "\xF3\xA0\x80\x81", "\"\\U000e0001\""},       // language tag
                      QuoteCase{"PlayingCard", "\xF0\x9F\x83\x8F", "\"\xF0\x9F\x83\x8F\""},  // a playing card
                      QuoteCase{"EncodedSurrogate", "\xED\xA0\x80", "\"\\xed\\xa0\\x80\""}),
    cardroll::testing::NameAfterCase());  // encoded surrogate

class EscapeControlsTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(EscapeControlsTest, EscapesOnlyControls) {
  EXPECT_EQ(mysql::EscapeControls(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeControlsTest,
    ::testing::Values(
        QuoteCase{"ControlsEmpty", "", ""},
        QuoteCase{"ControlsPlain", "Access denied for user 'x'@'%'", "Access denied for user 'x'@'%'"},
        QuoteCase{"ControlsKeepQuotesAndTab", "a\"b\\c\td", "a\"b\\c\td"},  // quotes, backslash and tab stay
        QuoteCase{"ControlsNewline", "denied\n2030/01/01 00:00:00 forged line",
                  "denied\\n2030/01/01 00:00:00 forged line"},
        QuoteCase{"ControlsTerminalEscape", "\x1b[2J\r\a\b\f\v", "\\x1b[2J\\r\\a\\b\\f\\v"},
        QuoteCase{"ControlsAsciiBytes", std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        QuoteCase{"ControlsC1", "\xC2\x80|\xC2\x85|\xC2\x9B|\xC2\x9F",
                  "\\u0080|\\u0085|\\u009b|\\u009f"},  // C1
        QuoteCase{"ControlsValidUtf8", "\xC2\xA0\xC3\xA6ther \xE2\x80\x8B",
                  "\xC2\xA0\xC3\xA6ther \xE2\x80\x8B"},  // valid UTF-8
        QuoteCase{"ControlsInvalidBytes", "\x85\x9B\xFF\xC2",
                  "\x85\x9B\xFF\xC2"},  // invalid bytes, none of them a C1 control
        QuoteCase{"ControlsBrokenSequenceBeforeC1", "\xC2\xC2\x85", "\xC2\\u0085"},
        QuoteCase{"ControlsTrailingNewline", "end\n", "end\\n"}),
    cardroll::testing::NameAfterCase());

}  // namespace
