#include "database/operations/card_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace operations {
namespace {

std::vector<std::string> asVector(const CardNames& names) {
  std::vector<std::string> out;
  for (std::string_view name : names) out.emplace_back(name);
  EXPECT_EQ(out.size(), names.size());
  return out;
}

// The names are packed into large blocks behind length prefixes of varying width: lengths at the
// prefix and block boundaries come back whole and in order.
TEST(CardNamesTest, KeepsNamesOfEveryLengthInOrder) {
  std::vector<std::string> names;
  for (size_t length : {0, 1, 127, 128, 16383, 16384, (1 << 20) - 20, 5, (1 << 20) + 3, 0, 300}) {
    names.push_back(std::string(length, static_cast<char>('a' + names.size())));
  }
  CardNames cardNames;
  EXPECT_TRUE(cardNames.empty());
  EXPECT_EQ(cardNames.begin(), cardNames.end());
  for (const std::string& name : names) cardNames.Append(name);
  EXPECT_FALSE(cardNames.empty());
  EXPECT_EQ(asVector(cardNames), names);
}

// Each output line is the name as given, bytes the printer must not interpret included, and one
// line feed after it.
TEST(CardNamesTest, LinesAreTheNamesWithOneLineFeed) {
  const std::vector<std::string> names = {"Zur", "", std::string("a\0b", 3), "Time\nWalk", "\xC3\x86ther"};
  CardNames cardNames;
  for (const std::string& name : names) cardNames.Append(name);
  std::vector<std::string> lines;
  for (auto name = cardNames.begin(); name != cardNames.end(); name++) lines.emplace_back(name.GetLine());
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i], names[i] + "\n") << i;
}

}  // namespace
}  // namespace operations
