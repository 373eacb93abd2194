// The connection-string parameters: one row each, in the order in which they are written. The
// writer, the reader, the settings' defaults, the keys of config.json and the test printer all go
// through this table, so adding a parameter is one row here (plus its members in Config and
// ConnectionSettings).
#pragma once

#include <absl/time/time.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mysql/dsn/config.h"
#include "mysql/dsn/settings.h"

namespace mysql {

// How a text value travels in the string.
enum class TextForm : uint8_t {
  kRaw,       // written and read unchanged, so "&", "=" and "/" in it split the string
  kEscaped,   // written escaped, read unescaped
  kTlsWords,  // as kEscaped, but the on/off words and the TLS mode words are read as words
};

// Written as "true"/"false" when the record differs from the default.
struct OnOffRow {
  bool Config::*from;
  bool ConnectionSettings::*to;
  bool byDefault;
};

// Written when the record differs from the default.
struct TextRow {
  std::string Config::*from;
  std::string ConnectionSettings::*to;
  std::string_view byDefault;
  TextForm form;
  std::string_view badEscape;  // refusal of a bad escape: this, then the unescaper's error
};

// Written as duration text when above zero.
struct DurationRow {
  Duration Config::*from;
  Duration ConnectionSettings::*to;
  Duration byDefault;
  bool namesValueInRefusal;  // "invalid <name> value: <value>, error: <reason>", else the reason
};

// Written in decimal when the record differs from the default.
struct IntegerRow {
  int64_t Config::*from;
  int64_t ConnectionSettings::*to;
  int64_t byDefault;
};

// Written as the zone's name, escaped, when the record holds a zone.
struct ZoneRow {
  std::optional<Location> Config::*from;
  absl::TimeZone ConnectionSettings::*to;
  absl::TimeZone (*byDefault)();
};

// Never written, no setting: the reader refuses the name whatever its value.
struct RefusedRow {
  std::string_view refusal;
};

struct Parameter {
  std::string_view name;  // in the connection string, compared exactly
  std::string_view key;   // of the record's member in config.json; empty where the file cannot set it
  std::variant<OnOffRow, TextRow, DurationRow, IntegerRow, ZoneRow, RefusedRow> row;
};

inline constexpr Duration kNoDuration{0};

inline constexpr auto kParameters = std::to_array<Parameter>({
    {"allowAllFiles", "AllowAllFiles",
     OnOffRow{&Config::AllowAllFiles, &ConnectionSettings::allowAllFiles, false}},
    {"allowCleartextPasswords", "AllowCleartextPasswords",
     OnOffRow{&Config::AllowCleartextPasswords, &ConnectionSettings::allowCleartextPasswords, false}},
    {"allowFallbackToPlaintext", "AllowFallbackToPlaintext",
     OnOffRow{&Config::AllowFallbackToPlaintext, &ConnectionSettings::allowFallbackToPlaintext, false}},
    {"allowNativePasswords", "AllowNativePasswords",
     OnOffRow{&Config::AllowNativePasswords, &ConnectionSettings::allowNativePasswords, true}},
    {"allowOldPasswords", "AllowOldPasswords",
     OnOffRow{&Config::AllowOldPasswords, &ConnectionSettings::allowOldPasswords, false}},
    {"checkConnLiveness", "CheckConnLiveness",
     OnOffRow{&Config::CheckConnLiveness, &ConnectionSettings::checkConnLiveness, true}},
    {"clientFoundRows", "ClientFoundRows",
     OnOffRow{&Config::ClientFoundRows, &ConnectionSettings::clientFoundRows, false}},
    // Empty stands for utf8mb4_general_ci; the name is tested only when a connection is made.
    {"collation", "Collation",
     TextRow{&Config::Collation, &ConnectionSettings::collation, "", TextForm::kRaw, ""}},
    {"columnsWithAlias", "ColumnsWithAlias",
     OnOffRow{&Config::ColumnsWithAlias, &ConnectionSettings::columnsWithAlias, false}},
    {"interpolateParams", "InterpolateParams",
     OnOffRow{&Config::InterpolateParams, &ConnectionSettings::interpolateParams, false}},
    {"loc", "Loc", ZoneRow{&Config::Loc, &ConnectionSettings::loc, &absl::UTCTimeZone}},
    {"multiStatements", "MultiStatements",
     OnOffRow{&Config::MultiStatements, &ConnectionSettings::multiStatements, false}},
    {"parseTime", "ParseTime", OnOffRow{&Config::ParseTime, &ConnectionSettings::parseTime, false}},
    // Set only by a program: config.json has no key for it.
    {"timeTruncate", "",
     DurationRow{&Config::timeTruncate, &ConnectionSettings::timeTruncate, kNoDuration, true}},
    {"readTimeout", "ReadTimeout",
     DurationRow{&Config::ReadTimeout, &ConnectionSettings::readTimeout, kNoDuration, false}},
    {"rejectReadOnly", "RejectReadOnly",
     OnOffRow{&Config::RejectReadOnly, &ConnectionSettings::rejectReadOnly, false}},
    {"serverPubKey", "ServerPubKey",
     TextRow{&Config::ServerPubKey, &ConnectionSettings::serverPubKey, "", TextForm::kEscaped,
             "invalid value for server pub key name: "}},
    {"timeout", "Timeout", DurationRow{&Config::Timeout, &ConnectionSettings::timeout, kNoDuration, false}},
    {"tls", "TLSConfig",
     TextRow{&Config::TLSConfig, &ConnectionSettings::tls, "", TextForm::kTlsWords,
             "invalid value for TLS config name: "}},
    {"writeTimeout", "WriteTimeout",
     DurationRow{&Config::WriteTimeout, &ConnectionSettings::writeTimeout, kNoDuration, false}},
    // Zero or less: the server's own limit, asked for after the login.
    {"maxAllowedPacket", "MaxAllowedPacket",
     IntegerRow{&Config::MaxAllowedPacket, &ConnectionSettings::maxAllowedPacket, 67108864}},
    // Last of the record's rows, so that a Params entry of the same name still has the last word.
    {"connectionAttributes", "ConnectionAttributes",
     TextRow{&Config::ConnectionAttributes, &ConnectionSettings::connectionAttributes, "", TextForm::kEscaped,
             "invalid connectionAttributes value: "}},
    {"compress", "", RefusedRow{"compression not implemented yet"}},
    {"strict", "", RefusedRow{"strict mode has been removed. See README.md#strict-mode"}},
});

// The row of that name, or none: the name is then a variable to set on the server.
const Parameter* FindParameter(std::string_view name);

}  // namespace mysql
