// Line and column of a byte offset, for messages a person can act on in an editor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.h"

namespace json {

struct TextPosition {
  std::size_t line = 1;    // from 1; a line ends at a line feed
  std::size_t column = 1;  // from 1, in characters (see PositionAt)
};

// Where the byte at `offset` stands (an offset at or past the end stands after the last byte).
// Columns count characters as an editor shows them, not bytes: each well-formed UTF-8 sequence
// is one column, so is each byte that begins none, and a tab is one column as well. One pass
// over the text up to the offset; meant for error reports only.
TextPosition PositionAt(std::string_view text, std::size_t offset);

// "line L, column C", for a position named inside a message.
std::string DescribePosition(TextPosition position);

// "<sourceName>:<line>:<column>: <message>" for an error found in `text`.
std::string LocateError(std::string_view sourceName, std::string_view text, const Error& error);

}  // namespace json
