/*
 * Turns a zone name into a pointer to a zone of the date library, with nullptr standing for UTC.
 * The library's exceptions become nullptr, which LoadZone reports as an error only for an
 * explicitly named zone.
 */
#include "mysql/dsn/zone.h"

#include <date/tz.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace mysql {
namespace {

const date::time_zone* findZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// For example, ":/usr/share/zoneinfo/Europe/Berlin" loses the colon, then the directory, and
// "Europe/Berlin" is looked up.
const date::time_zone* zoneFromTzVariable(std::string_view value) {
  if (!value.empty() && value.front() == ':') {
    value.remove_prefix(1);
  }
  if (value.starts_with(kZoneInfoDirectory)) {
    value.remove_prefix(kZoneInfoDirectory.size());
  }
  if (value.empty()) {
    return nullptr;
  }
  return findZone(value);
}

}  // namespace

const date::time_zone* FindLocalZone() {
  // A TZ that is set decides alone: even an unusable one gives nullptr, not the system's zone.
  if (const char* tz = std::getenv("TZ")) {
    return zoneFromTzVariable(tz);
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

Result<const date::time_zone*> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") {
    return static_cast<const date::time_zone*>(nullptr);
  }
  if (name == "Local") {
    return FindLocalZone();
  }
  const date::time_zone* zone = findZone(name);
  if (zone == nullptr) {
    return Error("unknown time zone " + std::string(name));
  }
  return zone;
}

}  // namespace mysql
