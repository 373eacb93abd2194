/*
 * Turns byte offsets into line and column by rescanning the text, and puts them into message text.
 */
#include "json/text_position.h"

#include <algorithm>

#include "json/unicode.h"

namespace json {

TextPosition PositionAt(std::string_view text, std::size_t offset) {
  std::string_view before = text.substr(0, std::min(offset, text.size()));
  std::size_t lineStart = before.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  TextPosition position;
  position.line += static_cast<std::size_t>(std::count(before.begin(), before.begin() + lineStart, '\n'));
  for (std::string_view rest = before.substr(lineStart); !rest.empty(); ++position.column) {
    // An invalid byte has length 0; advancing by at least 1 keeps the loop from running forever.
    rest.remove_prefix(std::max<std::size_t>(1, WellFormedSequenceLength(rest)));
  }
  return position;
}

std::string DescribePosition(TextPosition position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

std::string LocateError(std::string_view sourceName, std::string_view text, const Error& error) {
  TextPosition position = PositionAt(text, error.offset);
  return std::string(sourceName) + ":" + std::to_string(position.line) + ":" +
         std::to_string(position.column) + ": " + error.message;
}

}  // namespace json
