/*
 * Checks which zone a connection string's loc=Local picks and which names LoadZone accepts,
 * comparing zones by the text DescribeZone gives. The Local cases depend on the process-wide TZ
 * variable, so the fixture saves it before a test and restores it afterwards. Within a test, TZ
 * has to be set before the string is parsed.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <optional>

#include "mysql/dsn/connection_string.h"
#include "mysql/dsn/zone.h"
#include "settings_text.h"

namespace mysql {
namespace {

using testing::DescribeZone;

// Sets TZ (or removes it) for one test and puts the old value back afterwards.
class TzFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      // The text is copied, because a later setenv or unsetenv may invalidate the pointer getenv
      // returned.
      saved_ = tz;
    }
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  static void setTz(const char* value) {
    if (value == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", value, 1);
    }
  }

 private:
  std::optional<std::string> saved_;
};

struct LocalCase {
  const char* tz;    // nullptr: unset
  const char* zone;  // nullptr: the system's current zone
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << "TZ=" << (c.tz ? c.tz : "(unset)"); }

class LocalZoneTest : public TzFixture, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalZoneTest, LocFollowsTheProcessZone) {
  setTz(GetParam().tz);
  auto settings = ParseConnectionString("/?loc=Local");
  ASSERT_TRUE(settings.ok()) << settings.error().text();
  std::string expected = GetParam().zone ? GetParam().zone : DescribeZone(date::current_zone());
  EXPECT_EQ(DescribeZone(settings->loc), expected);
}

// A leading colon is dropped, and an empty or unknown TZ falls back to UTC instead of failing the
// parse. Only an unset TZ defers to the system zone.
INSTANTIATE_TEST_SUITE_P(Tz, LocalZoneTest,
                         ::testing::Values(LocalCase{"Asia/Tokyo", "Asia/Tokyo"},
                                           LocalCase{":America/New_York", "America/New_York"},
                                           LocalCase{"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
                                           LocalCase{"", "UTC"}, LocalCase{"Nowhere/Else", "UTC"},
                                           LocalCase{nullptr, nullptr}));

// Null is a successful result here and stands for UTC.
TEST(LoadZoneTest, UtcNamesGiveNoZoneObject) {
  EXPECT_EQ(*LoadZone(""), nullptr);
  EXPECT_EQ(*LoadZone("UTC"), nullptr);
  EXPECT_EQ(DescribeZone(*LoadZone("Etc/UTC")), "Etc/UTC");
}

// A full path is refused here, though the Local cases accept one in TZ.
TEST(LoadZoneTest, NamesAreExact) {
  for (const char* name : {"utc", "local", "europe/paris", "../etc/passwd", "/etc/localtime"}) {
    auto zone = LoadZone(name);
    ASSERT_FALSE(zone.ok()) << name;
    EXPECT_EQ(zone.error().text(), std::string("unknown time zone ") + name);
  }
}

}  // namespace
}  // namespace mysql
