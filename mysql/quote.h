#pragma once

#include <string>
#include <string_view>

namespace mysql {

// The text in double quotes, with a backslash before '"' and '\\' and escapes for bytes that
// do not print (\n, \t, \xNN, \uNNNN for non-printable code points); valid UTF-8 stays as it is.
std::string QuoteText(std::string_view text);

}  // namespace mysql
