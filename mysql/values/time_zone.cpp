#include "mysql/values/time_zone.h"

#include <cstdlib>
#include <string>

namespace mysql {
namespace {

// Only paths inside the database: the library would also open absolute paths, climb out with
// "..", read special names and stop a name at a NUL byte.
bool isDatabaseName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part.front() == '.') {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

// The file is named by its full path so that the library reads this database only (it would
// look in TZDIR for a relative name).
bool loadFromDatabase(std::string_view name, absl::TimeZone& zone) {
  return isDatabaseName(name) &&
         absl::LoadTimeZone(std::string(kZoneInfoDirectory) + std::string(name), &zone);
}

absl::TimeZone zoneFromTzVariable(std::string_view value) {
  if (value.starts_with(':')) {
    value.remove_prefix(1);
  }
  if (value.starts_with(kZoneInfoDirectory)) {
    value.remove_prefix(kZoneInfoDirectory.size());
  }
  absl::TimeZone zone = absl::UTCTimeZone();
  loadFromDatabase(value, zone);  // a failed load leaves UTC
  return zone;
}

}  // namespace

absl::TimeZone FindLocalZone() {
  if (const char* tz = std::getenv("TZ")) {
    return zoneFromTzVariable(tz);
  }
  absl::TimeZone zone;
  absl::LoadTimeZone(std::string(kSystemZoneFile), &zone);  // UTC when it fails
  return zone;
}

Result<absl::TimeZone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") {
    return absl::UTCTimeZone();
  }
  if (name == "Local") {
    return FindLocalZone();
  }
  absl::TimeZone zone;
  if (!loadFromDatabase(name, zone)) {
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
