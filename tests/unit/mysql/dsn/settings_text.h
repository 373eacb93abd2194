// Settings as one line per field, so that a failed comparison shows exactly which field differs.
#pragma once

#include <string>
#include <string_view>

#include "mysql/dsn/duration.h"
#include "mysql/dsn/parameter_table.h"
#include "mysql/dsn/settings.h"
#include "mysql/values/time_zone.h"

namespace mysql::testing {

// The zone file of that name, read by the library directly: what LoadZone should give.
inline absl::TimeZone DatabaseZone(std::string_view name) {
  absl::TimeZone zone;
  absl::LoadTimeZone(std::string(common::kZoneInfoDirectory) + std::string(name), &zone);
  return zone;
}

// The zone's name in the database ("Asia/Tokyo"), "UTC", or the path of a file outside it.
inline std::string DescribeZone(const absl::TimeZone& zone) {
  std::string name = zone.name();
  return name.starts_with(common::kZoneInfoDirectory) ? name.substr(common::kZoneInfoDirectory.size()) : name;
}

inline const char* DescribeTlsMode(net::TlsMode mode) {
  switch (mode) {
    case net::TlsMode::kNone:
      return "none";
    case net::TlsMode::kVerify:
      return "verify";
    case net::TlsMode::kSkipVerify:
      return "skip-verify";
  }
  return "?";
}

// A parameter's setting as text.
struct DescribeValue {
  const ConnectionSettings& settings;

  std::string operator()(const OnOffRow& row) const { return settings.*row.to ? "on" : "off"; }
  std::string operator()(const TextRow& row) const { return settings.*row.to; }
  std::string operator()(const DurationRow& row) const { return FormatDuration(settings.*row.to); }
  std::string operator()(const IntegerRow& row) const { return std::to_string(settings.*row.to); }
  std::string operator()(const ZoneRow& row) const { return DescribeZone(settings.*row.to); }
  std::string operator()(const RefusedRow&) const { return {}; }  // holds no setting
};

// Every field but the attribute block and the diagnostic sink.
inline std::string DescribeSettings(const ConnectionSettings& s) {
  std::string text;
  auto line = [&text](std::string_view name, const std::string& value) {
    text.append(name);
    text += '=';
    text += value;
    text += '\n';
  };
  line("user", s.user);
  line("passwd", s.passwd);
  line("net", s.net);
  line("addr", s.addr);
  line("dbName", s.dbName);
  for (const Parameter& parameter : kParameters) {
    if (!std::holds_alternative<RefusedRow>(parameter.row)) {
      line(parameter.name, std::visit(DescribeValue{s}, parameter.row));
    }
  }
  for (const auto& [name, value] : s.params) {
    line("param", name + "=" + value);
  }
  line("tlsMode", DescribeTlsMode(s.tlsMode));
  line("tlsServerName", s.tlsServerName ? "\"" + *s.tlsServerName + "\"" : "none");
  return text;
}

// What "/" reads back as: every parameter at its default, and tcp to this machine's port 3306.
inline ConnectionSettings CompletedDefaults() {
  ConnectionSettings settings;
  settings.net = "tcp";
  settings.addr = "127.0.0.1:3306";
  return settings;
}

}  // namespace mysql::testing
