// The process's local time: the zone of the time stamps of the fatal report and the client's
// diagnostic lines, and the zone that loc=Local names.
#pragma once

#include <absl/time/time.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace common {

// Where the system keeps its zone files. Names are looked up here and nowhere else.
inline constexpr std::string_view kZoneInfoDirectory = "/usr/share/zoneinfo/";

// The system's own zone, used when TZ is not set.
inline constexpr std::string_view kSystemZoneFile = "/etc/localtime";

// Whether the name is a path inside the zone database: not empty, no NUL byte, no empty part
// and no part that starts with "." (so neither "." nor "..").
bool IsZoneDatabaseName(std::string_view name);

// TZ when set, as the C library reads it: empty (or ":" alone) for UTC, else after a leading ":"
// the name of a zone of the database (with or without the database's directory), the absolute
// path of a zone file, or a rule of the form "EST5EDT,M3.2.0,M11.1.0". Without TZ the system's
// zone. UTC when none of these gives a usable zone.
absl::TimeZone FindLocalZone();

// "YYYY/MM/DD HH:MM:SS" in a buffer of its own, made without allocating: the report that memory
// has run out needs it too.
struct LocalTimestamp {
  char text[32];
  std::size_t length;
  std::string_view view() const { return {text, length}; }
};

// The stamp of the moment in the zone.
LocalTimestamp MakeLocalTimestamp(std::time_t when, absl::TimeZone zone);

// The stamp of the moment in UTC, from arithmetic alone: for when not even a zone can be had.
LocalTimestamp MakeUtcTimestamp(std::time_t when);

// "YYYY/MM/DD HH:MM:SS" in FindLocalZone().
std::string FormatLocalTimestamp(std::time_t when);

}  // namespace common
