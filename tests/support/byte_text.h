// Bytes shown as text in test expectations.
#pragma once

#include <string>
#include <string_view>

namespace cardroll::testing {

// Lower-case hexadecimal, two digits a byte.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace cardroll::testing
