// Byte-vector helpers for the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/protocol/bytes.h"
#include "tests/support/byte_text.h"

namespace mysql::protocol::testing {

// Each test input lives in its own heap block of exactly its size, so that the address
// sanitizer reports any read past its end.
inline std::vector<uint8_t> Packet(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

using cardroll::testing::Hex;

// std::string from a literal that may hold zero bytes.
template <size_t N>
std::string Raw(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

}  // namespace mysql::protocol::testing
