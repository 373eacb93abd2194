// Settings as one line per field, so that a failed comparison shows exactly which field differs.
#pragma once

#include <string>
#include <string_view>

#include "mysql/dsn/duration.h"
#include "mysql/settings.h"
#include "mysql/time_zone.h"

namespace mysql::testing {

// The zone file of that name, read by the library directly: what LoadZone should give.
inline absl::TimeZone DatabaseZone(std::string_view name) {
  absl::TimeZone zone;
  absl::LoadTimeZone(std::string(kZoneInfoDirectory) + std::string(name), &zone);
  return zone;
}

// The zone's name in the database ("Asia/Tokyo"), "UTC", or the path of a file outside it.
inline std::string DescribeZone(const absl::TimeZone& zone) {
  std::string name = zone.name();
  return name.starts_with(kZoneInfoDirectory) ? name.substr(kZoneInfoDirectory.size()) : name;
}

inline const char* DescribeTlsMode(TlsMode mode) {
  switch (mode) {
    case TlsMode::kNone:
      return "none";
    case TlsMode::kVerify:
      return "verify";
    case TlsMode::kSkipVerify:
      return "skip-verify";
  }
  return "?";
}

// Every field but the attribute block and the diagnostic sink.
inline std::string DescribeSettings(const ConnectionSettings& s) {
  auto b = [](bool value) { return value ? "on" : "off"; };
  std::string text;
  auto line = [&text](const char* name, const std::string& value) {
    text += name;
    text += '=';
    text += value;
    text += '\n';
  };
  line("user", s.user);
  line("passwd", s.passwd);
  line("net", s.net);
  line("addr", s.addr);
  line("dbName", s.dbName);
  line("allowAllFiles", b(s.allowAllFiles));
  line("allowCleartextPasswords", b(s.allowCleartextPasswords));
  line("allowFallbackToPlaintext", b(s.allowFallbackToPlaintext));
  line("allowNativePasswords", b(s.allowNativePasswords));
  line("allowOldPasswords", b(s.allowOldPasswords));
  line("checkConnLiveness", b(s.checkConnLiveness));
  line("clientFoundRows", b(s.clientFoundRows));
  line("collation", s.collation);
  line("columnsWithAlias", b(s.columnsWithAlias));
  line("connectionAttributes", s.connectionAttributes);
  line("interpolateParams", b(s.interpolateParams));
  line("loc", DescribeZone(s.loc));
  line("maxAllowedPacket", std::to_string(s.maxAllowedPacket));
  line("multiStatements", b(s.multiStatements));
  line("parseTime", b(s.parseTime));
  line("readTimeout", FormatDuration(s.readTimeout));
  line("rejectReadOnly", b(s.rejectReadOnly));
  line("serverPubKey", s.serverPubKey);
  line("timeTruncate", FormatDuration(s.timeTruncate));
  line("timeout", FormatDuration(s.timeout));
  line("tls", s.tls);
  line("writeTimeout", FormatDuration(s.writeTimeout));
  for (const auto& [name, value] : s.params) {
    line("param", name + "=" + value);
  }
  line("tlsMode", DescribeTlsMode(s.tlsMode));
  line("tlsServerName", s.tlsServerName ? "\"" + *s.tlsServerName + "\"" : "none");
  return text;
}

}  // namespace mysql::testing
