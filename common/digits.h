// Reading digits, for the JSON reader and the client alike.
#pragma once

namespace common {

// The value of a hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);

}  // namespace common
