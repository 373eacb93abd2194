#include "mysql/dsn/parameters.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/digits.h"
#include "mysql/base/quote.h"
#include "mysql/dsn/address.h"
#include "mysql/dsn/duration.h"
#include "mysql/dsn/escape.h"
#include "mysql/dsn/parameter_table.h"
#include "mysql/dsn/settings.h"
#include "mysql/protocol/attributes.h"
#include "mysql/protocol/collations.h"
#include "mysql/values/time_zone.h"

namespace mysql {
namespace {

// Writing ------------------------------------------------------------------------------------

class ParameterWriter {
 public:
  void add(std::string_view name, std::string_view value) {
    text_ += text_.empty() ? '?' : '&';
    text_.append(name);
    text_ += '=';
    text_.append(value);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string writtenText(std::string_view text, TextForm form) {
  return form == TextForm::kRaw ? std::string(text) : EscapeQueryComponent(text);
}

// The row's value as written, or none when the record leaves the setting at its default.
struct WrittenValue {
  const Config& config;

  std::optional<std::string> operator()(const OnOffRow& row) const {
    bool on = config.*row.from;
    return on == row.byDefault ? std::nullopt : std::optional<std::string>(on ? "true" : "false");
  }
  std::optional<std::string> operator()(const TextRow& row) const {
    const std::string& text = config.*row.from;
    return text == row.byDefault ? std::nullopt : std::optional(writtenText(text, row.form));
  }
  std::optional<std::string> operator()(const DurationRow& row) const {
    Duration duration = config.*row.from;
    return duration.count() > 0 ? std::optional(FormatDuration(duration)) : std::nullopt;
  }
  std::optional<std::string> operator()(const IntegerRow& row) const {
    int64_t number = config.*row.from;
    return number == row.byDefault ? std::nullopt : std::optional(std::to_string(number));
  }
  std::optional<std::string> operator()(const ZoneRow& row) const {
    const std::optional<Location>& zone = config.*row.from;
    return zone ? std::optional(EscapeQueryComponent(zone->name)) : std::nullopt;
  }
  std::optional<std::string> operator()(const RefusedRow&) const { return std::nullopt; }
};

// Reading ------------------------------------------------------------------------------------

std::optional<bool> parseBool(std::string_view value) {
  if (value == "1" || value == "true" || value == "TRUE" || value == "True") {
    return true;
  }
  if (value == "0" || value == "false" || value == "FALSE" || value == "False") {
    return false;
  }
  return std::nullopt;
}

// Lower case by the simple Unicode mapping, as far as it leads to ASCII: besides A-Z, the
// Kelvin sign becomes "k" and the capital I with dot above "i". Other bytes stay.
std::string lowerForComparison(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out += 'i';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

Result<int64_t> parseInt64(std::string_view name, std::string_view value) {
  if (std::optional<int64_t> number = common::ParseInt64(value)) {
    return *number;
  }
  return Error::Refused("invalid " + std::string(name) + " value " + QuoteText(value) +
                        ": not a signed 64-bit integer");
}

// Unescapes into target; a bad escape is refused as prefix followed by the unescaper's error.
Status readEscapedText(std::string& target, std::string_view value, std::string_view prefix) {
  auto text = UnescapeQueryComponent(value);
  if (!text) {
    return Error::Refused(std::string(prefix) + text.error().text());
  }
  target = std::move(text).value();
  return {};
}

// An on/off word reads as "true" or "false", "skip-verify" and "preferred" in any letter case
// as themselves; anything else is the name of a TLS configuration.
Status readTlsWords(std::string& target, std::string_view value, std::string_view badEscape) {
  if (std::optional<bool> on = parseBool(value)) {
    target = *on ? "true" : "false";
    return {};
  }
  std::string lower = lowerForComparison(value);
  if (lower == "skip-verify" || lower == "preferred") {
    target = std::move(lower);
    return {};
  }
  return readEscapedText(target, value, badEscape);
}

// Sets the row's setting from the value as the string carries it, or refuses the value.
struct ReadValue {
  std::string_view name;
  std::string_view value;
  ConnectionSettings& settings;

  Status operator()(const OnOffRow& row) const {
    std::optional<bool> on = parseBool(value);
    if (!on) {
      return Error::Refused("invalid bool value: " + std::string(value));
    }
    settings.*row.to = *on;
    return {};
  }
  Status operator()(const TextRow& row) const {
    std::string& target = settings.*row.to;
    switch (row.form) {
      case TextForm::kRaw:
        target = value;
        return {};
      case TextForm::kEscaped:
        return readEscapedText(target, value, row.badEscape);
      case TextForm::kTlsWords:
        return readTlsWords(target, value, row.badEscape);
    }
    return {};
  }
  Status operator()(const DurationRow& row) const {
    auto duration = ParseDuration(value);
    if (!duration) {
      if (row.namesValueInRefusal) {
        return Error::Refused("invalid " + std::string(name) + " value: " + std::string(value) +
                              ", error: " + duration.error().text());
      }
      return std::move(duration).error();
    }
    settings.*row.to = *duration;
    return {};
  }
  Status operator()(const IntegerRow& row) const {
    auto number = parseInt64(name, value);
    if (!number) {
      return std::move(number).error();
    }
    settings.*row.to = *number;
    return {};
  }
  Status operator()(const ZoneRow& row) const {
    auto zoneName = UnescapeQueryComponent(value);
    if (!zoneName) {
      return std::move(zoneName).error();
    }
    auto zone = LoadZone(*zoneName);
    if (!zone) {
      return std::move(zone).error();
    }
    settings.*row.to = *zone;
    return {};
  }
  Status operator()(const RefusedRow& row) const { return Error::Refused(std::string(row.refusal)); }
};

// Every name the client does not know is a variable to set on the server after the login.
Status readVariable(ConnectionSettings& settings, std::string_view name, std::string_view value) {
  auto text = UnescapeQueryComponent(value);
  if (!text) {
    return std::move(text).error();
  }
  settings.params[std::string(name)] = std::move(text).value();
  return {};
}

Status readPiece(ConnectionSettings& settings, std::string_view piece) {
  size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    return {};
  }
  std::string_view name = piece.substr(0, equals);
  std::string_view value = piece.substr(equals + 1);
  if (const Parameter* parameter = FindParameter(name)) {
    return std::visit(ReadValue{name, value, settings}, parameter->row);
  }
  return readVariable(settings, name, value);
}

// Completing ---------------------------------------------------------------------------------

Status deriveTlsMode(ConnectionSettings& settings) {
  const std::string& tls = settings.tls;
  settings.tlsServerName.reset();
  if (tls.empty() || tls == "false") {
    settings.tlsMode = net::TlsMode::kNone;
  } else if (tls == "true") {
    settings.tlsMode = net::TlsMode::kVerify;
    if (auto hostPort = net::SplitHostPort(settings.addr); hostPort.splits()) {
      settings.tlsServerName = std::string(hostPort.host);
    }
  } else if (tls == "skip-verify") {
    settings.tlsMode = net::TlsMode::kSkipVerify;
  } else if (tls == "preferred") {
    settings.tlsMode = net::TlsMode::kSkipVerify;
    settings.allowFallbackToPlaintext = true;
  } else {
    return Error::Refused("invalid value / unknown config name: " + tls);
  }
  return {};
}

// The host that the attributes name: that of an address with a port, none for a socket path.
std::string_view serverHost(std::string_view addr) {
  net::HostPort hostPort = net::SplitHostPort(addr);
  return hostPort.splits() ? hostPort.host : std::string_view();
}

// The settings that reach the server as zero-terminated fields (user, database, and the password
// wherever it goes in clear text or under the server's key) or the system as a C string (host
// name, socket path). A NUL byte would cut them short there, so that the server or the system
// would see another setting than the one given.
Status refuseNulBytes(const ConnectionSettings& settings) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"user", &settings.user},
      {"passwd", &settings.passwd},
      {"addr", &settings.addr},
      {"dbname", &settings.dbName},
  };
  for (const auto& [name, value] : fields) {
    if (value->find('\0') != std::string::npos) {
      return Error::Refused("invalid DSN: " + std::string(name) + " contains a NUL byte");
    }
  }
  return {};
}

}  // namespace

std::string FormatParameters(const Config& config) {
  ParameterWriter writer;
  for (const Parameter& parameter : kParameters) {
    if (std::optional<std::string> value = std::visit(WrittenValue{config}, parameter.row)) {
      writer.add(parameter.name, *value);
    }
  }
  // After every row, so that an entry of a row's name has the last word.
  for (const auto& [name, value] : config.Params) {
    writer.add(name, EscapeQueryComponent(value));
  }
  return writer.take();
}

Status ReadParameters(std::string_view text, ConnectionSettings& settings) {
  while (true) {
    size_t ampersand = text.find('&');
    if (Status status = readPiece(settings, text.substr(0, ampersand)); !status) {
      return status;
    }
    if (ampersand == std::string_view::npos) {
      return {};
    }
    text.remove_prefix(ampersand + 1);
  }
}

Status CompleteSettings(ConnectionSettings& settings) {
  if (Status status = refuseNulBytes(settings); !status) {
    return status;
  }
  if (settings.interpolateParams && protocol::IsUnsafeCollation(settings.collation)) {
    return Error::Refused("invalid DSN: interpolateParams can not be used with unsafe collations");
  }
  if (Status status = ApplyAddressDefaults(settings.net, settings.addr); !status) {
    return status;
  }
  if (Status status = deriveTlsMode(settings); !status) {
    return status;
  }
  if (!settings.serverPubKey.empty()) {
    return Error::Refused("invalid value / unknown server pub key name: " + settings.serverPubKey);
  }
  settings.attributeBlock =
      protocol::BuildAttributeBlock(serverHost(settings.addr), settings.connectionAttributes, getpid());
  return {};
}

}  // namespace mysql
