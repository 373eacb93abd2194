// Feeds arbitrary bytes to the reader: the syntax pass, then decoding into the settings record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/get_database.h"
#include "json/syntax.h"
#include "json/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool wellFormed = !json::CheckSyntax(text).has_value();
  auto config = database::decodeConfig(text, "config.json");
  // Decoding refuses at least what the syntax pass refuses.
  if (!wellFormed && config.ok()) __builtin_trap();
  if (config.ok()) {
    // Whatever was stored must itself be valid UTF-8.
    for (const std::string* value :
         {&config->User, &config->Passwd, &config->Net, &config->Addr, &config->DBName}) {
      std::string_view rest = *value;
      while (!rest.empty()) {
        std::size_t length = json::WellFormedSequenceLength(rest);
        if (length == 0) __builtin_trap();
        rest.remove_prefix(length);
      }
    }
  }
  return 0;
}
