#include "mysql/values/time_zone.h"

#include <string>

namespace mysql {

Result<absl::TimeZone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") {
    return absl::UTCTimeZone();
  }
  if (name == "Local") {
    return common::FindLocalZone();
  }
  // The file by its full path, so that the library reads this database only (it would look in
  // TZDIR for a relative name).
  absl::TimeZone zone;
  if (!common::IsZoneDatabaseName(name) ||
      !absl::LoadTimeZone(std::string(common::kZoneInfoDirectory) + std::string(name), &zone)) {
    return Error::Refused("unknown time zone " + std::string(name));
  }
  return zone;
}

ZonedTime PlaceInZone(const absl::TimeZone& zone, absl::CivilSecond local) {
  // `pre` reads the local time with the offset in force before a transition: the earlier of two
  // instants in an overlap, and the instant past the gap for a time the clocks skipped.
  absl::Time instant = zone.At(local).pre;
  absl::TimeZone::CivilInfo shown = zone.At(instant);
  return {instant, std::chrono::seconds(shown.offset), shown.cs};
}

}  // namespace mysql
