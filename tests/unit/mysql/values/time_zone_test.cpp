/*
 * Checks how a local wall-clock time in a named zone is turned into an instant and the UTC offset
 * in force there. Each row of one table names a zone, a local time and the expected outcome; the
 * test loads the zone, places the time with PlaceInZone and compares all three parts of the
 * result. The rows depend on the rules in the system's time zone database, so changed rules for a
 * zone can change what is expected here.
 */
#include "mysql/values/time_zone.h"
#include "tests/support/test_names.h"

#include <gtest/gtest.h>

#include <string>

namespace mysql {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds an expected instant from UTC fields, so that a row does not depend on the zone code under
// test.
absl::Time at(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second), absl::UTCTimeZone());
}

// Local times placed in real zones of the system's database: around listed transitions, past the
// last listed one (2037), where each file's closing rule takes over, and before 1970.
struct PlaceCase {
  const char* name;
  const char* zone;
  // The time as read off a clock in the zone; inside a gap, no clock there ever shows it.
  absl::CivilSecond local;
  absl::Time instant;
  // Added to UTC to get local time, so it is negative west of Greenwich. Kept to the second
  // because local mean time needs it: 12:00:00 at -4:56:02 is 16:56:02 UTC.
  seconds offset;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceInZoneTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceInZoneTest, GivesInstantAndOffset) {
  const PlaceCase& c = GetParam();
  // A zone that cannot be loaded ends the test at the next line, before the result is
  // dereferenced.
  auto zone = LoadZone(c.zone);
  ASSERT_TRUE(zone.ok()) << zone.error().text();
  ZonedTime placed = PlaceInZone(*zone, c.local);
  EXPECT_EQ(placed.instant, c.instant) << absl::FormatTime(placed.instant, absl::UTCTimeZone());
  EXPECT_EQ(placed.offset.count(), c.offset.count());
  // The expected local time is worked out from instant and offset, not taken from c.local, because
  // a time in a gap moves. 02:30 in New York on 2024-03-10 becomes 07:30 UTC, which at -4 hours
  // reads 03:30.
  EXPECT_EQ(placed.local,
            absl::ToCivilSecond(c.instant, absl::FixedTimeZone(static_cast<int>(c.offset.count()))));
}

using absl::CivilSecond;

// A gap uses the offset before the change to find the instant and reports the one after it. On
// Lord Howe, 02:15 at +10:30 is 15:45 UTC the day before, reported with +11:00. An overlap takes
// the earlier instant.
const PlaceCase kPlaceCases[] = {
    {"listed_summer", "America/New_York", CivilSecond(2024, 7, 1, 12), at(2024, 7, 1, 16), hours(-4)},
    {"listed_gap_moves_forward", "America/New_York", CivilSecond(2024, 3, 10, 2, 30), at(2024, 3, 10, 7, 30),
     hours(-4)},
    {"listed_overlap_takes_first", "America/New_York", CivilSecond(2024, 11, 3, 1, 30),
     at(2024, 11, 3, 5, 30), hours(-4)},
    {"closing_rule_summer", "America/New_York", CivilSecond(2040, 7, 1, 12), at(2040, 7, 1, 16), hours(-4)},
    {"closing_rule_winter", "America/New_York", CivilSecond(2040, 1, 15, 12), at(2040, 1, 15, 17), hours(-5)},
    {"closing_rule_gap", "America/New_York", CivilSecond(2040, 3, 11, 2, 30), at(2040, 3, 11, 7, 30),
     hours(-4)},
    {"closing_rule_overlap", "America/New_York", CivilSecond(2040, 11, 4, 1, 30), at(2040, 11, 4, 5, 30),
     hours(-4)},
    {"far_future", "America/New_York", CivilSecond(9999, 7, 1, 0), at(9999, 7, 1, 4), hours(-4)},
    {"southern_closing_rule", "Australia/Sydney", CivilSecond(2040, 1, 15, 12), at(2040, 1, 15, 1),
     hours(11)},
    // Daylight time from September to April, changing at 24:00.
    {"southern_summer_spans_new_year", "America/Santiago", CivilSecond(2040, 1, 15, 12), at(2040, 1, 15, 15),
     hours(-3)},
    {"southern_winter", "America/Santiago", CivilSecond(2040, 7, 15, 12), at(2040, 7, 15, 16), hours(-4)},
    // Standard time in summer and a negative saving in winter.
    {"negative_daylight_summer", "Europe/Dublin", CivilSecond(2040, 7, 1, 12), at(2040, 7, 1, 11), hours(1)},
    {"negative_daylight_winter", "Europe/Dublin", CivilSecond(2040, 1, 15, 12), at(2040, 1, 15, 12),
     hours(0)},
    {"half_hour_daylight", "Australia/Lord_Howe", CivilSecond(2040, 1, 15, 12), at(2040, 1, 15, 1),
     hours(11)},
    {"half_hour_standard", "Australia/Lord_Howe", CivilSecond(2040, 7, 15, 12), at(2040, 7, 15, 1, 30),
     hours(10) + minutes(30)},
    {"half_hour_gap", "Australia/Lord_Howe", CivilSecond(2024, 10, 6, 2, 15), at(2024, 10, 5, 15, 45),
     hours(11)},
    // The change falls at 23:00 of the day before the last Sunday of March (a time of -1:00).
    {"negative_transition_time_before", "America/Nuuk", CivilSecond(2040, 3, 24, 22, 30),
     at(2040, 3, 25, 0, 30), hours(-2)},
    {"negative_transition_time_gap", "America/Nuuk", CivilSecond(2040, 3, 24, 23, 30), at(2040, 3, 25, 1, 30),
     hours(-1)},
    {"quarter_hour_daylight", "Pacific/Chatham", CivilSecond(2040, 1, 15, 12), at(2040, 1, 14, 22, 15),
     hours(13) + minutes(45)},
    {"no_daylight_zone", "Asia/Kathmandu", CivilSecond(2040, 7, 1, 12), at(2040, 7, 1, 6, 15),
     hours(5) + minutes(45)},
    {"listed_before_1970", "America/New_York", CivilSecond(1950, 7, 1, 12), at(1950, 7, 1, 16), hours(-4)},
    {"local_mean_time", "America/New_York", CivilSecond(1850, 1, 15, 12), at(1850, 1, 15, 16, 56, 2),
     -(hours(4) + minutes(56) + seconds(2))},
    {"year_one", "Europe/Paris", CivilSecond(1, 1, 1, 0), at(0, 12, 31, 23, 50, 39),
     minutes(9) + seconds(21)},
    {"utc", "UTC", CivilSecond(2040, 7, 1, 12), at(2040, 7, 1, 12), hours(0)},
};
INSTANTIATE_TEST_SUITE_P(Zones, PlaceInZoneTest, testing::ValuesIn(kPlaceCases),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
