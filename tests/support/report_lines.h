// Reading what the program wrote to standard error: its lines, and the time stamp that opens a
// fatal report or follows the "[mysql] " of a diagnostic line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cardroll::testing {

// The lines of `text`, each without its line feed; a last line without one counts too.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Whether `text` begins with a local time stamp "YYYY/MM/DD HH:MM:SS".
inline bool StartsWithStamp(std::string_view text) {
  constexpr std::string_view kLayout = "dddd/dd/dd dd:dd:dd";
  if (text.size() < kLayout.size()) return false;
  for (size_t i = 0; i < kLayout.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) return false;
  }
  return true;
}

}  // namespace cardroll::testing
