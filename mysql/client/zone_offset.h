// Offsets from UTC of a time zone, also past the last transition that the zone file lists.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace mysql {

// The rule that a zone file closes with (a POSIX TZ string such as "EST5EDT,M3.2.0,M11.1.0"):
// the system's zone files list transitions only up to 2037 and leave later years to it.
class ZoneRule {
 public:
  static std::optional<ZoneRule> Parse(std::string_view text);
  std::chrono::seconds OffsetAt(date::sys_seconds instant) const;

  // A change between standard and daylight time, as the rule states it.
  struct Transition {
    char kind = 'M';  // 'M' month.week.weekday, 'J' day 1-365 without Feb 29, 'N' day 0-365
    unsigned month = 0;
    unsigned week = 0;
    unsigned weekday = 0;
    unsigned day = 0;
    std::chrono::seconds time = std::chrono::hours(2);  // local wall time of the change
  };

 private:
  static date::local_seconds when(const Transition& transition, date::year year);

  std::chrono::seconds standard_{0};
  std::chrono::seconds daylight_{0};
  bool hasDaylight_ = false;
  Transition start_;
  Transition end_;
};

// The offset in force at an instant.
std::chrono::seconds OffsetAt(const date::time_zone& zone, date::sys_seconds instant);

// A local time of the zone as an instant with the offset in force then. An ambiguous local time
// (clocks turned back) takes the earlier instant; a nonexistent one (clocks turned forward) is
// read with the offset before the gap, which moves it forward by the gap's length.
struct ZonedInstant {
  date::sys_seconds instant;
  std::chrono::seconds offset{0};
};
ZonedInstant PlaceInZone(const date::time_zone& zone, date::local_seconds local);

}  // namespace mysql
