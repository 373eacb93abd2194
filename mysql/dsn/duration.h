// Durations as the connection string writes them: "1h0m0s", "1.5ms", "999ns", "2µs".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mysql/base/error.h"

namespace mysql {

// Below a second one number and ns, µs (U+00B5) or ms; from a second on [Nh][Nm]N.NNNs.
// Trailing zeros of a fraction are dropped. Zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

// An optional sign, then groups of a decimal number (fraction allowed) and a unit
// (ns, us, µs, μs, ms, s, m, h) that add up; "0" alone is zero. Refuses anything else and
// totals outside the signed 64-bit range of nanoseconds.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace mysql
