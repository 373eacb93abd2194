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

// The definition of the column Name of the table CardPrinting, as MariaDB sends it.
inline const std::string kNameColumn =
    Raw("\x03"
        "def"
        "\x05"
        "cards"
        "\x01"
        "c"
        "\x0C"
        "CardPrinting"
        "\x04"
        "Name"
        "\x04"
        "Name"
        "\x0C"
        "\x2D\x00"
        "\x00\x04\x00\x00"
        "\xFD"
        "\x01\x10"
        "\x00"
        "\x00\x00");

}  // namespace mysql::protocol::testing
