/*
 * Checks the table that maps collation names to their one-byte numbers, and the predicate that
 * singles out unsafe collations. Chosen names are looked up one at a time, then the whole list is
 * walked to test its order, its uniqueness and its agreement with the lookup. The last test
 * compares the predicate with a fixed set of names.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <set>

#include "mysql/protocol/collations.h"
#include "tests/support/test_names.h"

namespace mysql::protocol {
namespace {

struct CollationCase {
  const char* name;
  int number;  // -1: unknown
};

// Found by gtest through the argument's namespace. The quotes make the empty name and the one with
// a trailing space visible in a failure message.
void PrintTo(const CollationCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class CollationNumberTest : public ::testing::TestWithParam<CollationCase> {};

TEST_P(CollationNumberTest, MapsNameToNumber) {
  std::optional<uint8_t> number = FindCollationNumber(GetParam().name);
  if (GetParam().number < 0) {
    // The message is evaluated only if the expectation fails, which is when number holds a value.
    EXPECT_FALSE(number.has_value()) << int{*number};
  } else {
    ASSERT_TRUE(number.has_value());
    // Widened to int because gtest would print a uint8_t as a character.
    EXPECT_EQ(int{*number}, GetParam().number);
  }
}

// The rows with -1 show that the lookup is exact: upper case, a bare character set name, a
// trailing space and the empty string all find nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, CollationNumberTest,
    ::testing::Values(CollationCase{"big5_chinese_ci", 1}, CollationCase{"latin1_swedish_ci", 8},
                      CollationCase{"hebrew_general_ci", 16}, CollationCase{"tis620_thai_ci", 18},
                      CollationCase{"gbk_chinese_ci", 28}, CollationCase{"utf8_general_ci", 33},
                      CollationCase{"cp866_general_ci", 36}, CollationCase{"utf8mb4_general_ci", 45},
                      CollationCase{"utf8mb4_bin", 46}, CollationCase{"cp1256_general_ci", 57},
                      CollationCase{"binary", 63}, CollationCase{"utf8_tolower_ci", 76},
                      CollationCase{"ujis_bin", 91}, CollationCase{"cp1250_polish_ci", 99},
                      CollationCase{"utf8_unicode_ci", 192}, CollationCase{"utf8_vietnamese_ci", 215},
                      CollationCase{"utf8_general_mysql500_ci", 223},
                      CollationCase{"utf8mb4_unicode_ci", 224}, CollationCase{"gb18030_unicode_520_ci", 250},
                      CollationCase{"utf8mb4_0900_ai_ci", 255}, CollationCase{"", -1},
                      CollationCase{"UTF8MB4_BIN", -1}, CollationCase{"utf8mb4", -1},
                      CollationCase{"ucs2_general_ci", -1}, CollationCase{"utf8mb4_bin ", -1}),
    // Each case is named after its collation; the unknown ones, some close to a known name, say so.
    [](const auto& info) {
      std::string collation = *info.param.name != '\0' ? info.param.name : "empty";
      // Test names must be unique; the prefix keeps "utf8mb4_bin " with its trailing space apart
      // from the known "utf8mb4_bin".
      return cardroll::testing::MakeTestName((info.param.number < 0 ? "Unknown " : "") + collation);
    });

TEST(CollationTableTest, NamesAndNumbersAreUniqueAndAscending) {
  std::set<std::string_view> names;
  // Starting at 0 requires the first number to be at least 1, and each strict increase rules out
  // duplicates.
  int previous = 0;
  for (const Collation& collation : ListKnownCollations()) {
    EXPECT_TRUE(names.insert(collation.name).second) << collation.name;
    EXPECT_GT(int{collation.number}, previous) << collation.name;
    previous = collation.number;
    EXPECT_EQ(FindCollationNumber(collation.name), collation.number) << collation.name;
  }
  // Has to change together with the table when a collation is added or removed.
  EXPECT_EQ(ListKnownCollations().size(), 143u);
  EXPECT_EQ(FindCollationNumber("utf8mb4_general_ci"), kDefaultCollationNumber);
}

TEST(UnsafeCollationTest, ExactlyTheMultiByteEncodingsThatCanHideAQuote) {
  const std::set<std::string_view> unsafe = {
      "big5_chinese_ci",    "sjis_japanese_ci",  "gbk_chinese_ci",
      "big5_bin",           "gb2312_bin",        "gbk_bin",
      "sjis_bin",           "cp932_japanese_ci", "cp932_bin",
      "gb18030_chinese_ci", "gb18030_bin",       "gb18030_unicode_520_ci"};
  for (const Collation& collation : ListKnownCollations()) {
    // Works in both directions: a listed name that is not flagged fails, and so does a flagged
    // name that is not listed.
    EXPECT_EQ(IsUnsafeCollation(collation.name), unsafe.count(collation.name) == 1) << collation.name;
  }
  EXPECT_FALSE(IsUnsafeCollation(""));
  EXPECT_FALSE(IsUnsafeCollation("GBK_CHINESE_CI"));
}

}  // namespace
}  // namespace mysql::protocol
