// MySQL collations by name, with the number that the handshake's character-set byte carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mysql::protocol {

struct Collation {
  std::string_view name;
  uint8_t number;
};

// utf8mb4_general_ci: used when no collation is named.
inline constexpr uint8_t kDefaultCollationNumber = 45;

// Every known collation, in ascending order of number.
std::span<const Collation> ListKnownCollations();

// The number of the named collation (exact name), or none for an unknown name.
std::optional<uint8_t> FindCollationNumber(std::string_view name);

// Collations whose multi-byte encodings can hide a quote inside a character, so that filling
// statement arguments into the text on the client is unsafe with them.
bool IsUnsafeCollation(std::string_view name);

}  // namespace mysql::protocol
