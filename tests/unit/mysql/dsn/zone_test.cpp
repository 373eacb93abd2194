#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/local_time.h"
#include "mysql/dsn/connection_string.h"
#include "mysql/values/time_zone.h"
#include "settings_text.h"
#include "tests/support/test_names.h"

namespace mysql {
namespace {

using testing::DescribeZone;

// Sets TZ (or removes it) for one test and puts the old value back afterwards.
class TzFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      saved_ = tz;
    }
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    ::tzset();
  }
  static void setTz(const char* value) {
    if (value == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", value, 1);
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct LocalCase {
  const char* name;
  const char* tz;    // nullptr: unset
  const char* zone;  // nullptr: the zone as the C library reads TZ
  // The C library applies a rule's transitions of 1970 to every earlier year; the zone applies
  // each year's own, so a rule is compared from 1970 on.
  bool before1970 = true;
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << "TZ=" << (c.tz ? c.tz : "(unset)"); }

// The zone as the C library reads TZ, compared at instants before 1970, listed and
// after the last listed transition.
void expectSystemOffsets(const absl::TimeZone& zone, bool before1970) {
  for (std::time_t instant :
       {-615'000'000LL, 1'705'320'000LL, 1'721'044'800LL, 2'210'000'000LL, 2'225'000'000LL}) {
    if (instant < 0 && !before1970) {
      continue;
    }
    std::tm local{};
    ASSERT_NE(localtime_r(&instant, &local), nullptr);
    EXPECT_EQ(zone.At(absl::FromTimeT(instant)).offset, local.tm_gmtoff) << "at " << instant;
  }
}

class LocalZoneTest : public TzFixture, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalZoneTest, LocFollowsTheProcessZone) {
  setTz(GetParam().tz);
  auto settings = ParseConnectionString("/?loc=Local");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  if (GetParam().zone != nullptr) {
    EXPECT_EQ(DescribeZone(settings->loc), GetParam().zone);
  } else {
    expectSystemOffsets(settings->loc, GetParam().before1970);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tz, LocalZoneTest,
    ::testing::Values(LocalCase{"ZoneName", "Asia/Tokyo", "Asia/Tokyo"},
                      LocalCase{"ZoneNameAfterColon", ":America/New_York", "America/New_York"},
                      LocalCase{"ZoneFilePath", "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
                      LocalCase{"Empty", "", "UTC"}, LocalCase{"ColonAlone", ":", "UTC"},
                      LocalCase{"UnknownZone", "Nowhere/Else", "UTC"},
                      // A rule gives the zone it describes, as the C library reads it; a zone
                      // file may carry a rule's name, and then the file wins.
                      LocalCase{"Rule", "EST5EDT,M3.2.0,M11.1.0", nullptr, false},
                      LocalCase{"RuleWithoutDaylightSaving", "JST-9", nullptr},
                      LocalCase{"SouthernRule", "AEST-10AEDT,M10.1.0,M4.1.0/3", nullptr, false},
                      LocalCase{"NotARule", "EST5EDT,M13.2.0,M11.1.0", "UTC"},
                      LocalCase{"ZoneNamedLikeARule", "EST5EDT", "EST5EDT"},
                      LocalCase{"ZoneFileOutsideTheDatabase", "/etc/localtime", nullptr},
                      LocalCase{"Unset", nullptr, nullptr}),
    cardroll::testing::NameAfterCase());

// The fatal report's stamp and loc=Local read the same zone, whatever TZ holds.
TEST_P(LocalZoneTest, TimeStampsUseTheSameZone) {
  setTz(GetParam().tz);
  auto settings = ParseConnectionString("/?loc=Local");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  for (std::time_t instant : {-615'000'000LL, 1'705'320'000LL, 1'721'044'800LL, 2'225'000'000LL}) {
    EXPECT_EQ(common::FormatLocalTimestamp(instant),
              absl::FormatTime("%Y/%m/%d %H:%M:%S", absl::FromTimeT(instant), settings->loc))
        << "at " << instant;
  }
}

// The stamp of the out-of-memory report before the zone is known: UTC by arithmetic alone.
TEST(UtcTimestampTest, MatchesTheUtcZone) {
  for (std::time_t instant : {0LL, -615'000'000LL, 951'782'400LL, 1'721'044'800LL, 4'102'444'799LL}) {
    EXPECT_EQ(common::MakeUtcTimestamp(instant).view(),
              common::MakeLocalTimestamp(instant, absl::UTCTimeZone()).view())
        << "at " << instant;
  }
  EXPECT_EQ(common::MakeUtcTimestamp(951'782'400).view(), "2000/02/29 00:00:00");
}

// A rule in TZ settles the gap and the overlap of its transitions as a zone file does.
TEST_F(TzFixture, RuleSettlesGapAndOverlapLikeAZoneFile) {
  setTz("EST5EDT,M3.2.0,M11.1.0");
  auto settings = ParseConnectionString("/?loc=Local");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  auto utc = [](int month, int day, int hour, int minute) {
    return absl::FromCivil(absl::CivilSecond(2024, month, day, hour, minute, 0), absl::UTCTimeZone());
  };
  ZonedTime skipped = PlaceInZone(settings->loc, absl::CivilSecond(2024, 3, 10, 2, 30, 0));
  EXPECT_EQ(skipped.instant, utc(3, 10, 7, 30));  // read at -05:00, shown as 03:30 at -04:00
  EXPECT_EQ(skipped.offset.count(), -4 * 3600);
  ZonedTime repeated = PlaceInZone(settings->loc, absl::CivilSecond(2024, 11, 3, 1, 30, 0));
  EXPECT_EQ(repeated.instant, utc(11, 3, 5, 30));  // the earlier of the two
  EXPECT_EQ(repeated.offset.count(), -4 * 3600);
  ZonedTime past2037 = PlaceInZone(settings->loc, absl::CivilSecond(2060, 7, 1, 12, 0, 0));
  EXPECT_EQ(past2037.offset.count(), -4 * 3600);
}

TEST(LoadZoneTest, UtcNamesGiveUtc) {
  EXPECT_EQ(*LoadZone(""), absl::UTCTimeZone());
  EXPECT_EQ(*LoadZone("UTC"), absl::UTCTimeZone());
  EXPECT_EQ(DescribeZone(*LoadZone("Etc/UTC")), "Etc/UTC");
}

TEST(LoadZoneTest, NamesAreExact) {
  using namespace std::string_literals;
  for (const std::string& name :
       {"utc"s, "local"s, "localTime"s, "europe/paris"s, "../etc/passwd"s, "/etc/localtime"s, "Europe"s,
        "Asia//Tokyo"s, "./Asia/Tokyo"s, "Asia/../Asia/Tokyo"s, "Asia/Tokyo/"s, "Asia/Tokyo\0junk"s, "UTC0"s,
        "Fixed/UTC+01:00:00"s, "file:/etc/localtime"s, "zone.tab"s}) {
    auto zone = LoadZone(name);
    ASSERT_FALSE(zone.ok()) << name;
    EXPECT_EQ(zone.error().text(), "unknown time zone " + name);
  }
}

}  // namespace
}  // namespace mysql
