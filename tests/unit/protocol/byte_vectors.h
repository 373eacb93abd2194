// Byte-vector helpers for the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/protocol/bytes.h"

namespace mysql::protocol::testing {

// Each test input lives in its own heap block of exactly its size, so that the address
// sanitizer reports any read past its end.
inline std::vector<uint8_t> Packet(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// std::string from a literal that may hold zero bytes.
template <size_t N>
std::string Raw(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

}  // namespace mysql::protocol::testing
