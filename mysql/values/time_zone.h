// Time zones: the loc parameter's zone and the local times of date values read with parseTime.
// The rules come from the system's zone files, including the rule that closes each file, so
// dates after the last listed transition (2037) still follow daylight saving time.
#pragma once

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <chrono>
#include <string_view>

#include "common/local_time.h"
#include "mysql/base/error.h"

namespace mysql {

// "" and "UTC" give UTC, "Local" the process's local zone (common::FindLocalZone), any other name
// the zone of that name in the system's time-zone database. Names are exact paths below the
// database: an unknown name, an absolute path or one with "." or ".." is refused.
Result<absl::TimeZone> LoadZone(std::string_view name);

// A local time placed in a zone: the instant, the offset in force then and the local time that
// the zone's clocks showed at that instant.
struct ZonedTime {
  absl::Time instant;
  std::chrono::seconds offset{0};
  absl::CivilSecond local;
};

// An ambiguous local time (clocks turned back) takes the earlier instant; a nonexistent one
// (clocks turned forward) is read with the offset before the gap, which moves it forward by the
// gap's length.
ZonedTime PlaceInZone(const absl::TimeZone& zone, absl::CivilSecond local);

}  // namespace mysql
