/*
 * Table-driven tests for POSIX-style time zone rules and for placing a wall-clock time in a named
 * zone. One table pairs a rule string with a UTC instant and checks the offset that the parsed
 * rule gives there, while a plain loop feeds the parser strings it must refuse. A second table
 * sends local times through the zone database and checks both the resulting instant and its
 * offset. The tables share small builders for UTC and local times, so expected values are written
 * as calendar fields.
 */
#include "mysql/client/zone_offset.h"

#include <gtest/gtest.h>

#include <string>

namespace mysql {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The fields are read as UTC, so a table row must hold an instant already converted from local
// time.
date::sys_seconds at(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  return date::sys_days(date::year(year) / date::month(month) / date::day(day)) + hours(hour) + minutes(minute);
}

struct RuleCase {
  const char* label;
  const char* rule;
  date::sys_seconds instant;
  // Counted east of UTC, opposite in sign to the number in the rule: EST5 gives -5 hours and
  // <+0545>-5:45 gives +5:45.
  seconds expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase; otherwise failures show raw bytes instead of the label.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

class ZoneRuleOffsetTest : public testing::TestWithParam<RuleCase> {};

TEST_P(ZoneRuleOffsetTest, GivesOffsetInForce) {
  const RuleCase& c = GetParam();
  std::optional<ZoneRule> rule = ZoneRule::Parse(c.rule);
  // Ends the test here when parsing fails, because the next line dereferences the optional.
  ASSERT_TRUE(rule.has_value()) << c.rule;
  EXPECT_EQ(rule->OffsetAt(c.instant).count(), c.expected.count());
}

// Without a time, a change happens at 02:00 on the clock in force before it; without a daylight
// offset, daylight is one hour ahead of standard. Hours may pass 24 or be negative: J79/24 is the
// midnight ending March 20, which at +3:30 is 20:30 UTC, so the rows probe 20:29 and 20:31.
// J365/25 ends daylight at 01:00 daylight time on January 1, the same moment as 00:00 standard,
// when 0/0 starts it again, so there is no break at new year.
const RuleCase kRuleCases[] = {
    {"fixed_east", "<+0545>-5:45", at(2040, 7, 1, 0), hours(5) + minutes(45)},
    {"fixed_with_seconds", "<LMT>-0:17:30", at(2040, 7, 1, 0), seconds(1050)},
    {"us_summer_default_daylight", "EST5EDT,M3.2.0,M11.1.0", at(2040, 7, 1, 12), hours(-4)},
    {"us_winter", "EST5EDT,M3.2.0,M11.1.0", at(2040, 1, 15, 12), hours(-5)},
    // 2040-03-11 is the second Sunday of March: the change is at 02:00 EST = 07:00 UTC.
    {"us_just_before_start", "EST5EDT,M3.2.0,M11.1.0", at(2040, 3, 11, 6, 59), hours(-5)},
    {"us_at_start", "EST5EDT,M3.2.0,M11.1.0", at(2040, 3, 11, 7), hours(-4)},
    // 2040-11-04 is the first Sunday of November: 02:00 EDT = 06:00 UTC.
    {"us_just_before_end", "EST5EDT,M3.2.0,M11.1.0", at(2040, 11, 4, 5, 59), hours(-4)},
    {"us_at_end", "EST5EDT,M3.2.0,M11.1.0", at(2040, 11, 4, 6), hours(-5)},
    {"southern_summer_spans_new_year", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", at(2040, 1, 15, 12), hours(-3)},
    {"southern_winter", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", at(2040, 7, 15, 12), hours(-4)},
    {"negative_daylight_summer", "IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 7, 1, 12), hours(1)},
    {"negative_daylight_winter", "IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 1, 15, 12), hours(0)},
    {"explicit_half_hour_daylight", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", at(2040, 1, 15, 0), hours(11)},
    {"explicit_half_hour_standard", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", at(2040, 7, 15, 0),
     hours(10) + minutes(30)},
    // Julian days 1-365 never count Feb 29: J60 is March 1 also in a leap year.
    {"julian_skips_leap_day", "AAA0BBB,J60,J300", at(2028, 2, 29, 12), hours(0)},
    {"zero_based_counts_leap_day", "AAA0BBB,59,300", at(2028, 2, 29, 12), hours(1)},
    {"julian_start_with_hour_24", "<+0330>-3:30<+0430>,J79/24,J263/24", at(2028, 3, 20, 20, 29),
     hours(3) + minutes(30)},
    {"julian_started", "<+0330>-3:30<+0430>,J79/24,J263/24", at(2028, 3, 20, 20, 31), hours(4) + minutes(30)},
    {"negative_transition_time", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 25, 1), hours(-1)},
    {"permanent_daylight_year_end", "<-03>3<-02>,0/0,J365/25", at(2040, 12, 31, 23, 30), hours(-2)},
    {"permanent_daylight_new_year", "<-03>3<-02>,0/0,J365/25", at(2041, 1, 1, 0, 30), hours(-2)},
};
// Labels become part of the test names, so they must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ZoneRuleOffsetTest, testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZoneRuleParse, RefusesMalformedRules) {
  const char* rules[] = {
      "",
      "EST",                        // no offset
      "ES5",                        // abbreviation too short
      "<EST5",                      // unclosed '<'
      "EST5EDT",                    // daylight without its rules
      "EST5EDT,M3.2.0",             // no end rule
      "EST5EDT,M13.2.0,M11.1.0",    // month 13
      "EST5EDT,M3.6.0,M11.1.0",     // week 6
      "EST5EDT,M3.2.7,M11.1.0",     // weekday 7
      "EST5EDT,J0,J300",            // Julian days start at 1
      "EST5EDT,366,300",            // zero-based days end at 365
      "EST5EDT,M3.2.0/x,M11.1.0",   // bad time
      "EST5EDT,M3.2.0,M11.1.0junk",  // trailing text
  };
  for (const char* rule : rules) {
    // The quotes keep the empty rule visible in a failure message.
    EXPECT_FALSE(ZoneRule::Parse(rule).has_value()) << '"' << rule << '"';
  }
}

// Local times placed in real zones of the system's database, around transitions and past the
// last transition that the zone files list (2037), where their closing rule takes over.
struct PlaceCase {
  const char* label;
  const char* zone;
  date::local_seconds local;
  date::sys_seconds instant;
  seconds offset;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.label; }

date::local_seconds local(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  // Relabels the same count as local time without applying an offset, so local and UTC columns can
  // be compared field by field.
  return date::local_seconds(at(year, month, day, hour, minute).time_since_epoch());
}

class PlaceInZoneTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceInZoneTest, GivesInstantAndOffset) {
  const PlaceCase& c = GetParam();
  // locate_zone throws when the database lacks the name, so these cases need an installed zone
  // database.
  ZonedInstant placed = PlaceInZone(*date::locate_zone(c.zone), c.local);
  EXPECT_EQ(placed.instant, c.instant);
  EXPECT_EQ(placed.offset.count(), c.offset.count());
}

// A time inside a gap is converted with the offset before the change but reports the one after it:
// 02:30 at -5 is 07:30 UTC, where clocks already read 03:30 at -4. Lord Howe moves by only half an
// hour, so 02:15 at +10:30 is 15:45 UTC the previous day, reported with +11. A time that occurs
// twice takes the earlier instant: 01:30 at -4 is 05:30 UTC, not 06:30.
const PlaceCase kPlaceCases[] = {
    {"listed_summer", "America/New_York", local(2024, 7, 1, 12), at(2024, 7, 1, 16), hours(-4)},
    {"listed_gap_moves_forward", "America/New_York", local(2024, 3, 10, 2, 30), at(2024, 3, 10, 7, 30), hours(-4)},
    {"listed_overlap_takes_first", "America/New_York", local(2024, 11, 3, 1, 30), at(2024, 11, 3, 5, 30),
     hours(-4)},
    {"closing_rule_summer", "America/New_York", local(2040, 7, 1, 12), at(2040, 7, 1, 16), hours(-4)},
    {"closing_rule_winter", "America/New_York", local(2040, 1, 15, 12), at(2040, 1, 15, 17), hours(-5)},
    {"closing_rule_gap", "America/New_York", local(2040, 3, 11, 2, 30), at(2040, 3, 11, 7, 30), hours(-4)},
    {"closing_rule_overlap", "America/New_York", local(2040, 11, 4, 1, 30), at(2040, 11, 4, 5, 30), hours(-4)},
    {"far_future", "America/New_York", local(9999, 7, 1, 0), at(9999, 7, 1, 4), hours(-4)},
    {"southern_closing_rule", "Australia/Sydney", local(2040, 1, 15, 12), at(2040, 1, 15, 1), hours(11)},
    {"half_hour_gap", "Australia/Lord_Howe", local(2024, 10, 6, 2, 15), at(2024, 10, 5, 15, 45), hours(11)},
    {"no_daylight_zone", "Asia/Kathmandu", local(2040, 7, 1, 12), at(2040, 7, 1, 6, 15), hours(5) + minutes(45)},
};
INSTANTIATE_TEST_SUITE_P(Zones, PlaceInZoneTest, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace mysql
