// Time zones for the loc parameter.
#pragma once

#include <string_view>

#include "mysql/error.h"

namespace date {
class time_zone;
}

namespace mysql {

// Where the system keeps its zone files.
inline constexpr std::string_view kZoneInfoDirectory = "/usr/share/zoneinfo/";

// "" and "UTC" give UTC (nullptr), "Local" the process's local zone, any other name the zone of
// that name in the system's time-zone database; an unknown name is refused.
Result<const date::time_zone*> LoadZone(std::string_view name);

// TZ when set (a leading ":" ignored; empty means UTC), else the system's zone; nullptr (UTC)
// when neither names a usable zone.
const date::time_zone* FindLocalZone();

}  // namespace mysql
