#include "common/local_time.h"

#include <absl/time/civil_time.h>
#include <absl/time/internal/cctz/include/cctz/zone_info_source.h>
#include <absl/time/internal/cctz/src/time_zone_posix.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace common {
namespace {

namespace cctz = absl::time_internal::cctz;

template <typename Integer>
void appendBigEndian(std::string& out, Integer value) {
  auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
  for (int shift = 8 * (sizeof bits - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((bits >> shift) & 0xFF);
  }
}

// A version 2 zone file for a rule: one type, the rule's standard time, from one transition in
// 1800 on, and the rule as the footer. The library derives the rule's transitions for 400 years
// after the last listed one and maps later years onto those, so the rule holds from 1800 on.
// The 32-bit part, which the library skips, lists no transition.
std::string zoneFileOfRule(const std::string& rule, const cctz::PosixTimeZone& parsed) {
  constexpr int64_t kFirstTransition = -5'364'662'400;  // 1800-01-01T00:00:00Z
  auto header = [&parsed](uint32_t transitions) {
    std::string out = "TZif2" + std::string(15, '\0');
    for (uint32_t count : {0u, 0u, 0u, transitions, 1u, static_cast<uint32_t>(parsed.std_abbr.size() + 1)}) {
      appendBigEndian(out, count);  // UT/local, standard/wall, leap seconds, transitions, types, bytes
    }
    return out;
  };
  std::string type;
  appendBigEndian(type, static_cast<int32_t>(parsed.std_offset));
  type += '\0';  // not daylight saving time
  type += '\0';  // its abbreviation starts at 0
  type += parsed.std_abbr;
  type += '\0';
  std::string file = header(0) + type + header(1);
  appendBigEndian(file, kFirstTransition);
  file += '\0';  // to type 0
  return file + type + "\n" + rule + "\n";
}

class BytesSource final : public cctz::ZoneInfoSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(void* ptr, std::size_t size) override {
    size = std::min(size, bytes_.size() - offset_);
    std::memcpy(ptr, bytes_.data() + offset_, size);
    offset_ += size;
    return size;
  }
  int Skip(std::size_t offset) override {
    if (offset > bytes_.size() - offset_) {
      return -1;
    }
    offset_ += offset;
    return 0;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

// The name under which a rule is loaded: no zone file has it, and the library caches the zone
// under it, so that each rule is read once.
constexpr std::string_view kRulePrefix = "rule:";

// Zone files as the library finds them; a rule (after kRulePrefix) as its own zone file.
std::unique_ptr<cctz::ZoneInfoSource> findZoneOrRule(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  if (!name.starts_with(kRulePrefix)) {
    return fallback(name);
  }
  std::string rule = name.substr(kRulePrefix.size());
  cctz::PosixTimeZone parsed;
  if (!cctz::ParsePosixSpec(rule, &parsed)) {
    return nullptr;
  }
  return std::make_unique<BytesSource>(zoneFileOfRule(rule, parsed));
}

absl::TimeZone zoneFromTzVariable(std::string_view value) {
  if (value.starts_with(':')) {
    value.remove_prefix(1);
  }
  if (value.starts_with(kZoneInfoDirectory)) {
    value.remove_prefix(kZoneInfoDirectory.size());
  }
  absl::TimeZone zone = absl::UTCTimeZone();
  if (value.empty() || value.find('\0') != std::string_view::npos) {
    return zone;
  }
  // The database's file by its full path, so that the library reads this database only (it would
  // look in TZDIR for a relative name).
  if (IsZoneDatabaseName(value) &&
      absl::LoadTimeZone(std::string(kZoneInfoDirectory) + std::string(value), &zone)) {
    return zone;
  }
  // Else a zone file by its absolute path, or a rule; a failed load leaves UTC.
  std::string name =
      value.front() == '/' ? std::string(value) : std::string(kRulePrefix) + std::string(value);
  absl::LoadTimeZone(name, &zone);
  return zone;
}

}  // namespace

bool IsZoneDatabaseName(std::string_view name) {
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

absl::TimeZone FindLocalZone() {
  if (const char* tz = std::getenv("TZ")) {
    return zoneFromTzVariable(tz);
  }
  absl::TimeZone zone;
  absl::LoadTimeZone(std::string(kSystemZoneFile), &zone);  // UTC when it fails
  return zone;
}

namespace {

LocalTimestamp formatCivil(absl::CivilSecond local) {
  LocalTimestamp stamp{};
  int length = std::snprintf(stamp.text, sizeof stamp.text, "%04d/%02d/%02d %02d:%02d:%02d",
                             static_cast<int>(local.year()), local.month(), local.day(), local.hour(),
                             local.minute(), local.second());
  stamp.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof stamp.text - 1);
  return stamp;
}

}  // namespace

LocalTimestamp MakeLocalTimestamp(std::time_t when, absl::TimeZone zone) {
  return formatCivil(absl::ToCivilSecond(absl::FromTimeT(when), zone));
}

LocalTimestamp MakeUtcTimestamp(std::time_t when) { return formatCivil(absl::CivilSecond(1970) + when); }

std::string FormatLocalTimestamp(std::time_t when) {
  return std::string(MakeLocalTimestamp(when, FindLocalZone()).view());
}

}  // namespace common

// The library's documented hook for where zone data comes from (see findZoneOrRule).
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal::cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = common::findZoneOrRule;
}  // namespace time_internal::cctz_extension
ABSL_NAMESPACE_END
}  // namespace absl
