// The strict syntax pass: one RFC 8259 JSON text and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/error.h"

namespace json {

// Arrays and objects may nest this deep, no deeper.
inline constexpr std::size_t kMaxNestingDepth = 10000;

// Checks the whole text; the error, of kind kSyntax, says in words what was found and what was
// expected there, and carries the offending byte's offset.
// Only space, tab, line feed and carriage return count as white space, so a byte order mark
// is refused. Bytes from 0x80 up are accepted inside strings whatever they form.
std::optional<Error> CheckSyntax(std::string_view text);

}  // namespace json
