// Percent-escaping of the connection string's pieces.
#pragma once

#include <string>
#include <string_view>

#include "mysql/base/error.h"

namespace mysql {

// A parameter value: letters, digits and - _ . ~ stay, a blank becomes "+", every other byte %XX.
std::string EscapeQueryComponent(std::string_view text);

// The database name: letters, digits and - . _ ~ $ & + : = @ stay, every other byte %XX.
std::string EscapePathSegment(std::string_view text);

// "+" becomes a blank, "%XX" (either case) the byte; a "%" without two hex digits is refused.
Result<std::string> UnescapeQueryComponent(std::string_view text);

// As UnescapeQueryComponent, but "+" stays as it is.
Result<std::string> UnescapePathSegment(std::string_view text);

}  // namespace mysql
