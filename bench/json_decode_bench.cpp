// Times decoding of a 1 MiB config.json made of keys that name no member.
//   cmake --build <build-dir> --target json_decode_bench && <build-dir>/bench/json_decode_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "database/get_database.h"

namespace {

// Unknown keys with a mix of values, then one known key, about `size` bytes in all.
std::string makeConfig(std::size_t size) {
  std::string text = "{";
  for (int i = 0; text.size() < size; ++i) {
    text += "\"Unknown" + std::to_string(i) + "\":";
    switch (i % 4) {
      case 0:
        text += "\"some text with an \\u00e9scape and \\\"quotes\\\"\",";
        break;
      case 1:
        text += "[1, 2.5, -3e7, true, false, null],";
        break;
      case 2:
        text += "{\"nested\": {\"deeper\": [\"a\", \"b\"]}},";
        break;
      default:
        text += "12345678901234567890,";
        break;
    }
  }
  text += "\"User\":\"reader\"}";
  return text;
}

}  // namespace

int main() {
  const std::string text = makeConfig(1 << 20);
  constexpr int kRounds = 20;
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto config = database::decodeConfig(text, "config.json");
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (!config.ok() || config->User != "reader") {
      std::fprintf(stderr, "decoding failed\n");
      return 1;
    }
    best = std::min(best, elapsed.count());
  }
  std::printf("decoded %zu bytes: best of %d rounds %.2f ms\n", text.size(), kRounds, best);
  return 0;
}
