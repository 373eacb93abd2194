#include "json/text_position.h"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

TEST(TextPositionTest, CountsLinesAndCharacterColumnsFromOne) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"", 0, 1, 1},
      {"abc", 3, 1, 4},
      {"abc", 99, 1, 4},  // past the end: after the last byte
      {"a\nb", 1, 1, 2},  // the line feed still belongs to its line
      {"a\nb", 2, 2, 1},
      {"a\n\n\nb", 4, 4, 1},
      {"a\r\nb", 3, 2, 1},     // CR LF ends a line once
      {"\t\tx", 2, 1, 3},      // a tab is one column
      {"\xC3\xA9x", 2, 1, 2},  // a two-byte letter is one column
      {"\xE2\x80\x9Cx", 3, 1, 2},
      {"\xF0\x9F\x83\x8Fx", 4, 1, 2},
      {"\xFF\xFEx", 2, 1, 3},  // each byte that is no UTF-8 is one column
      {"\xE2\x82x", 2, 1, 3},  // so is each byte of a sequence cut short
      {"\xC3\xA9\n\xC3\xA9\xC3\xA9x", 7, 2, 3},
  };
  for (const auto& c : cases) {
    TextPosition position = PositionAt(c.text, c.offset);
    EXPECT_EQ(position.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(position.column, c.column) << c.text << " @" << c.offset;
  }
}

TEST(TextPositionTest, LocatesAnErrorAfterTheSourceName) {
  EXPECT_EQ(LocateError("etc/config.json", "{\n  x", Error{ErrorKind::kSyntax, "what went wrong", 4}),
            "etc/config.json:2:3: what went wrong");
  EXPECT_EQ(DescribePosition({12, 7}), "line 12, column 7");
}

}  // namespace
}  // namespace json
