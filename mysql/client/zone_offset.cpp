/*
 * Finds a zone's UTC offset at an instant, and the instant that a local time of the zone names.
 * The date library's offset is used as long as the period it reports ends before the year 10000;
 * for the open-ended last period the rule at the end of the zone's file decides. That rule is
 * parsed front to back by a RuleReader, then kept per zone in a table behind a mutex. PlaceInZone
 * uses the same lookup to test two candidate offsets.
 */
#include "mysql/client/zone_offset.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mysql/dsn/zone.h"

namespace mysql {
namespace {

using std::chrono::seconds;

// Reads the pieces of a POSIX TZ string, front to back.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }
  bool next(char c) const { return !atEnd() && text_[position_] == c; }
  bool take(char c) {
    if (!next(c)) {
      return false;
    }
    ++position_;
    return true;
  }

  // An abbreviation: three or more letters, or anything between '<' and '>'.
  bool name() {
    // The bracketed form allows digits and signs in a name, as in "<+03>-3"; what stands between
    // the brackets is not checked.
    if (take('<')) {
      size_t close = text_.find('>', position_);
      if (close == std::string_view::npos) {
        return false;
      }
      position_ = close + 1;
      return true;
    }
    size_t start = position_;
    while (!atEnd() && isLetter(text_[position_])) {
      ++position_;
    }
    return position_ - start >= 3;
  }

  std::optional<unsigned> number() {
    size_t start = position_;
    unsigned value = 0;
    // Six digits at most keep the value below 1000000, so it cannot overflow; a seventh stays
    // unread for the next step to meet.
    while (!atEnd() && text_[position_] >= '0' && text_[position_] <= '9' && position_ - start < 6) {
      value = value * 10 + static_cast<unsigned>(text_[position_++] - '0');
    }
    return position_ == start ? std::nullopt : std::optional<unsigned>(value);
  }

  // [+|-]hh[:mm[:ss]]
  std::optional<seconds> duration() {
    bool negative = take('-');
    if (!negative) {
      take('+');
    }
    std::optional<unsigned> hours = number();
    if (!hours) {
      return std::nullopt;
    }
    long long total = *hours * 3600LL;
    // Minutes, then seconds, ending at the first missing colon: "5:30" gives 5 * 3600 + 30 * 60 =
    // 19800. The sign read at the front covers the whole sum.
    for (long long unit : {60LL, 1LL}) {
      if (!take(':')) {
        break;
      }
      std::optional<unsigned> part = number();
      if (!part) {
        return std::nullopt;
      }
      total += *part * unit;
    }
    return seconds(negative ? -total : total);
  }

 private:
  static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  std::string_view text_;
  size_t position_ = 0;
};

// ",Mm.w.d", ",Jn" or ",n", each optionally followed by "/time"; false when malformed.
bool readTransition(RuleReader& reader, ZoneRule::Transition& t) {
  if (!reader.take(',')) {
    return false;
  }
  std::optional<unsigned> first;
  if (reader.take('M')) {
    std::optional<unsigned> week;
    std::optional<unsigned> weekday;
    // The order matters: each number is read successfully before its range is tested.
    if (!(first = reader.number()) || !reader.take('.') || !(week = reader.number()) || !reader.take('.') ||
        !(weekday = reader.number()) || *first < 1 || *first > 12 || *week < 1 || *week > 5 || *weekday > 6) {
      return false;
    }
    // Passing t.time along keeps the default of two hours unless a "/time" follows.
    t = {'M', *first, *week, *weekday, 0, t.time};
  } else {
    t.kind = reader.take('J') ? 'J' : 'N';
    // "J" days count from 1, so "J0" is refused, while a plain 0 is January 1.
    if (!(first = reader.number()) || *first > 365 || (t.kind == 'J' && *first == 0)) {
      return false;
    }
    t.day = *first;
  }
  if (reader.take('/')) {
    std::optional<seconds> time = reader.duration();
    if (!time) {
      return false;
    }
    t.time = *time;
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::string content;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return content;
  }
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, count);
  }
  std::fclose(file);
  return content;
}

// The TZ string that closes a version 2 or later zone file: the text between its last two
// line feeds.
std::optional<ZoneRule> readClosingRule(std::string_view zoneName) {
  std::string content = readFile(std::string(kZoneInfoDirectory) + std::string(zoneName));
  // The size test comes first, so that the fifth byte, the format version, can be read. Version 1
  // files have no closing rule.
  if (content.size() < 6 || content.compare(0, 4, "TZif") != 0 || content[4] < '2' || content.back() != '\n') {
    return std::nullopt;
  }
  // The search starts just before the final line feed, which it would otherwise find again.
  size_t start = content.rfind('\n', content.size() - 2);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  return ZoneRule::Parse(std::string_view(content).substr(start + 1, content.size() - start - 2));
}

// Read once per zone; the zone objects live as long as the process.
const ZoneRule* closingRule(const date::time_zone& zone) {
  static std::mutex mutex;
  static std::unordered_map<const date::time_zone*, std::optional<ZoneRule>> rules;
  // Held while the file is read too, so that no other thread sees an entry that is inserted but
  // not yet filled.
  std::lock_guard lock(mutex);
  auto [entry, inserted] = rules.try_emplace(&zone);
  if (inserted) {
    // A zone without a usable rule keeps its empty entry, so its file is not read again.
    entry->second = readClosingRule(zone.name());
  }
  // The pointer outlives the lock: entries are never erased, and an unordered_map does not move
  // its elements when it grows.
  return entry->second ? &*entry->second : nullptr;
}

// The zone files' last listed period runs to the end of the library's range.
const date::sys_days kBeyondListed = date::sys_days(date::year(10000) / 1 / 1);

}  // namespace

// "EST5EDT,M3.2.0,M11.1.0" gives a standard offset of -18000 seconds and a daylight offset of
// -14400. Text left over at the end refuses the whole string.
std::optional<ZoneRule> ZoneRule::Parse(std::string_view text) {
  RuleReader reader(text);
  ZoneRule rule;
  std::optional<seconds> standard;
  if (!reader.name() || !(standard = reader.duration())) {
    return std::nullopt;
  }
  rule.standard_ = -*standard;  // POSIX counts west of Greenwich as positive
  if (reader.atEnd()) {
    return rule;
  }
  if (!reader.name()) {
    return std::nullopt;
  }
  rule.daylight_ = rule.standard_ + std::chrono::hours(1);
  // Anything but a comma here must be the daylight offset; without one, daylight time stays an
  // hour ahead of standard time.
  if (!reader.atEnd() && !reader.next(',')) {
    std::optional<seconds> daylight = reader.duration();
    if (!daylight) {
      return std::nullopt;
    }
    rule.daylight_ = -*daylight;
  }
  if (!readTransition(reader, rule.start_) || !readTransition(reader, rule.end_) || !reader.atEnd()) {
    return std::nullopt;
  }
  rule.hasDaylight_ = true;
  return rule;
}

date::local_seconds ZoneRule::when(const Transition& t, date::year year) {
  date::local_days day;
  if (t.kind == 'M') {
    date::month month(t.month);
    date::weekday weekday(t.weekday);
    day = t.week == 5 ? date::local_days(year / month / weekday[date::last])
                      : date::local_days(year / month / weekday[t.week]);
  } else {
    // Day 60 of the "J" form is March 1 in every year: 59 days are skipped in a common year, 60 in
    // a leap year. The plain form counts February 29, so its day 59 is that date in a leap year.
    unsigned skipped = t.kind == 'J' ? (t.day - 1 + (year.is_leap() && t.day >= 60 ? 1 : 0)) : t.day;
    day = date::local_days(year / 1 / 1) + date::days(skipped);
  }
  return day + t.time;
}

seconds ZoneRule::OffsetAt(date::sys_seconds instant) const {
  if (!hasDaylight_) {
    return standard_;
  }
  // The year is the zone's own, not that of UTC, which differs for some hours around New Year.
  date::year year = date::year_month_day(date::floor<date::days>(instant + standard_)).year();
  // The start is given in standard wall time, the end in daylight wall time.
  date::sys_seconds start(when(start_, year).time_since_epoch() - standard_);
  date::sys_seconds end(when(end_, year).time_since_epoch() - daylight_);
  // South of the equator daylight time spans New Year, so the start falls after the end within one
  // year; daylight then holds everywhere outside the stretch from end to start.
  bool daylight = start < end ? (start <= instant && instant < end) : !(end <= instant && instant < start);
  return daylight ? daylight_ : standard_;
}

seconds OffsetAt(const date::time_zone& zone, date::sys_seconds instant) {
  date::sys_info info = zone.get_info(instant);
  if (info.end < kBeyondListed) {
    return info.offset;
  }
  const ZoneRule* rule = closingRule(zone);
  return rule != nullptr ? rule->OffsetAt(instant) : info.offset;
}

ZonedInstant PlaceInZone(const date::time_zone& zone, date::local_seconds local) {
  date::sys_seconds asUtc(local.time_since_epoch());
  // Offsets stay within a day of UTC, so these two bracket any transition near the local time.
  seconds before = OffsetAt(zone, asUtc - date::days(1));
  seconds after = OffsetAt(zone, asUtc + date::days(1));
  date::sys_seconds early = asUtc - before;
  date::sys_seconds late = asUtc - after;
  // A candidate offset counts only if it is in force at the instant it produces. When clocks go
  // back from -4h to -5h at 06:00 UTC, local 01:30 fits both 05:30 and 06:30 UTC, and the earlier
  // is taken.
  bool earlyFits = OffsetAt(zone, early) == before;
  bool lateFits = OffsetAt(zone, late) == after;
  if (earlyFits && (!lateFits || early <= late)) {
    return {early, before};
  }
  if (lateFits) {
    return {late, after};
  }
  // When clocks go forward from -5h to -4h at 07:00 UTC, local 02:30 fits neither. The offset
  // before the gap gives 07:30 UTC, where -4h holds, so it reads as 03:30.
  return {early, OffsetAt(zone, early)};  // in a gap
}

}  // namespace mysql
