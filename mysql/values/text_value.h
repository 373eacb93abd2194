// Turning a received column value into the text that reading into text yields.
#pragma once

#include <absl/time/time.h>

#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/protocol/results.h"

namespace mysql {

struct ValueOptions {
  bool parseTime = false;
  absl::TimeZone loc = absl::UTCTimeZone();
};

// Whether ConvertValueToText may give the column's values anything but their bytes unchanged: a
// cursor converts only the columns for which it does.
bool ConvertsValueText(const protocol::ColumnDefinition& column, const ValueOptions& options);

// The text for a non-NULL value of the column: integers re-printed in decimal (signed, or
// unsigned for BIGINT UNSIGNED), FLOAT and DOUBLE in the shortest form that reads back the same,
// date types with parseTime as RFC 3339 in loc, every other type the bytes unchanged. The
// returned view points into `raw` or into `scratch`. A numeric or date text that cannot be read
// fails with an error that quotes the text ("converting \"12x\" to int64: invalid syntax",
// "parsing time \"2024-13-01\" as DATE: month out of range"). Infinite and NaN floating-point
// texts print as "+Inf", "-Inf" and "NaN"; local times in a DST transition are settled as
// PlaceInZone (mysql/values/time_zone.h) does.
Result<std::string_view> ConvertValueToText(const protocol::ColumnDefinition& column, std::string_view raw,
                                            const ValueOptions& options, std::string& scratch);

}  // namespace mysql
