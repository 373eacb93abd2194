#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include <cstdlib>
#include <optional>
#include <string>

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
  const char* zone;  // nullptr: the system's own zone
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << "TZ=" << (c.tz ? c.tz : "(unset)"); }

// The system's zone as the C library reads it, compared at instants before 1970, listed and
// after the last listed transition.
void expectSystemOffsets(const absl::TimeZone& zone) {
  for (std::time_t instant :
       {-615'000'000LL, 1'705'320'000LL, 1'721'044'800LL, 2'210'000'000LL, 2'225'000'000LL}) {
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
    expectSystemOffsets(settings->loc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tz, LocalZoneTest,
    ::testing::Values(LocalCase{"ZoneName", "Asia/Tokyo", "Asia/Tokyo"},
                      LocalCase{"ZoneNameAfterColon", ":America/New_York", "America/New_York"},
                      LocalCase{"ZoneFilePath", "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
                      LocalCase{"Empty", "", "UTC"}, LocalCase{"ColonAlone", ":", "UTC"},
                      LocalCase{"UnknownZone", "Nowhere/Else", "UTC"},
                      // A rule is no zone name; a zone file may carry a rule's name.
                      LocalCase{"Rule", "EST5EDT,M3.2.0,M11.1.0", "UTC"},
                      LocalCase{"ZoneNamedLikeARule", "EST5EDT", "EST5EDT"},
                      LocalCase{"Unset", nullptr, nullptr}),
    cardroll::testing::NameAfterCase());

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
