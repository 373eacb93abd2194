/*
 * Checks percent-escaping for query components and for path segments, in both directions. The
 * first table holds a raw text with its two escaped forms: one test escapes the raw text and
 * compares, the other unescapes the expected forms and must get the raw bytes back, so a row
 * describes a full round trip. A second table feeds hand-written text to the query unescaper,
 * covering lower-case hex digits and malformed escapes that no row of the first table holds. A
 * last test pins how path segments differ over the plus sign.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/dsn/escape.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

struct EscapeCase {
  const char* name;
  // A std::string with its own length, because the ControlBytes row starts with a NUL byte; held
  // as a plain C string it would compare as empty.
  std::string raw;
  const char* query;
  const char* path;
};

// GoogleTest finds this overload through argument-dependent lookup and prints a failing case with
// it instead of dumping the struct's bytes. The query form stays readable where raw holds control
// bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.query; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EscapesForBothPlaces) {
  EXPECT_EQ(EscapeQueryComponent(GetParam().raw), GetParam().query);
  EXPECT_EQ(EscapePathSegment(GetParam().raw), GetParam().path);
}

TEST_P(EscapeTest, UnescapingGivesTheBytesBack) {
  auto fromQuery = UnescapeQueryComponent(GetParam().query);
  // ASSERT leaves the test body on failure, so the dereference below runs only when there is a
  // value.
  ASSERT_TRUE(fromQuery.ok()) << fromQuery.error().text();
  EXPECT_EQ(*fromQuery, GetParam().raw);
  auto fromPath = UnescapePathSegment(GetParam().path);
  ASSERT_TRUE(fromPath.ok()) << fromPath.error().text();
  EXPECT_EQ(*fromPath, GetParam().raw);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(EscapeCase{"Empty", "", "", ""},
                      EscapeCase{"Unreserved", "AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
                      EscapeCase{"Blank", "a b", "a+b", "a%20b"},
                      EscapeCase{"KeptInPaths", "$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
                      EscapeCase{"EscapedEverywhere", "/;,?%#", "%2F%3B%2C%3F%25%23", "%2F%3B%2C%3F%25%23"},
                      EscapeCase{"QuotesAndBrackets", "'\"()!*", "%27%22%28%29%21%2A", "%27%22%28%29%21%2A"},
                      EscapeCase{"NonAscii", "\xC2\xB5\xFF", "%C2%B5%FF", "%C2%B5%FF"},
                      EscapeCase{"ControlBytes", std::string("\0\x1F\x7F", 3), "%00%1F%7F", "%00%1F%7F"}),
    cardroll::testing::NameAfterCase());

struct UnescapeCase {
  const char* name;
  const char* text;
  const char* query;  // nullptr: refused with error
  // Set only in rows whose query is nullptr; the accepting branch does not read it.
  const char* error;
};

void PrintTo(const UnescapeCase& c, std::ostream* os) { *os << c.text; }

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, ReadsOrRefuses) {
  auto text = UnescapeQueryComponent(GetParam().text);
  if (GetParam().query == nullptr) {
    // The streamed value is evaluated only when the assertion fails, which is when the result does
    // hold a value.
    ASSERT_FALSE(text.ok()) << *text;
    // The message quotes the percent sign and no more than two characters after it: "%zz1" is
    // reported as "%zz", and "ab%4", which ends early, as "%4".
    EXPECT_EQ(text.error().text(), GetParam().error);
  } else {
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, GetParam().query);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnescapeTest,
    ::testing::Values(UnescapeCase{"EscapedSlashes", "%2f%2F", "//", nullptr},
                      UnescapeCase{"PlusIsBlank", "+%2B+", " + ", nullptr},
                      UnescapeCase{"PlainDelimiters", "a=b&c", "a=b&c", nullptr},
                      UnescapeCase{"LonePercent", "%", nullptr, "invalid URL escape \"%\""},
                      UnescapeCase{"OneDigitAtTheEnd", "ab%4", nullptr, "invalid URL escape \"%4\""},
                      UnescapeCase{"NotHexDigits", "%zz1", nullptr, "invalid URL escape \"%zz\""},
                      UnescapeCase{"SecondDigitNotHex", "%4g", nullptr, "invalid URL escape \"%4g\""},
                      UnescapeCase{"PercentAfterPercent", "%%41", nullptr, "invalid URL escape \"%%4\""}),
    cardroll::testing::NameAfterCase());

TEST(UnescapePathSegmentTest, KeepsPlusAndRefusesLonePercent) {
  // A plus is an ordinary character in a path segment, while the query unescaper turns it into a
  // blank.
  EXPECT_EQ(*UnescapePathSegment("a+b"), "a+b");
  auto refused = UnescapePathSegment("50%");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "invalid URL escape \"%\"");
}

}  // namespace
}  // namespace mysql
