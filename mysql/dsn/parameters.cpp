#include "mysql/dsn/parameters.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/digits.h"
#include "mysql/dsn/address.h"
#include "mysql/dsn/duration.h"
#include "mysql/dsn/escape.h"
#include "mysql/protocol/attributes.h"
#include "mysql/protocol/collations.h"
#include "mysql/quote.h"
#include "mysql/settings.h"
#include "mysql/time_zone.h"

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
  void addIf(bool condition, std::string_view name, std::string_view value) {
    if (condition) {
      add(name, value);
    }
  }
  void addDuration(std::string_view name, std::chrono::nanoseconds duration) {
    if (duration.count() > 0) {
      add(name, FormatDuration(duration));
    }
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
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
  return Error("invalid " + std::string(name) + " value " + QuoteText(value) +
               ": not a signed 64-bit integer");
}

using Reader = Status (*)(ConnectionSettings&, std::string_view);

template <bool ConnectionSettings::*member>
Status readBool(ConnectionSettings& settings, std::string_view value) {
  std::optional<bool> on = parseBool(value);
  if (!on) {
    return Error("invalid bool value: " + std::string(value));
  }
  settings.*member = *on;
  return {};
}

template <std::chrono::nanoseconds ConnectionSettings::*member>
Status readDuration(ConnectionSettings& settings, std::string_view value) {
  auto duration = ParseDuration(value);
  if (!duration) {
    return std::move(duration).error();
  }
  settings.*member = *duration;
  return {};
}

Status readCollation(ConnectionSettings& settings, std::string_view value) {
  settings.collation = value;
  return {};
}

Status readLoc(ConnectionSettings& settings, std::string_view value) {
  auto name = UnescapeQueryComponent(value);
  if (!name) {
    return std::move(name).error();
  }
  auto zone = LoadZone(*name);
  if (!zone) {
    return std::move(zone).error();
  }
  settings.loc = *zone;
  return {};
}

Status readMaxAllowedPacket(ConnectionSettings& settings, std::string_view value) {
  auto number = parseInt64("maxAllowedPacket", value);
  if (!number) {
    return std::move(number).error();
  }
  settings.maxAllowedPacket = *number;
  return {};
}

Status readTimeTruncate(ConnectionSettings& settings, std::string_view value) {
  auto duration = ParseDuration(value);
  if (!duration) {
    return Error("invalid timeTruncate value: " + std::string(value) + ", error: " + duration.error().text());
  }
  settings.timeTruncate = *duration;
  return {};
}

// Unescapes into target; a bad escape is refused as prefix followed by the unescaper's error.
Status readEscapedText(std::string& target, std::string_view value, std::string_view prefix) {
  auto text = UnescapeQueryComponent(value);
  if (!text) {
    return Error(std::string(prefix) + text.error().text());
  }
  target = std::move(text).value();
  return {};
}

Status readServerPubKey(ConnectionSettings& settings, std::string_view value) {
  return readEscapedText(settings.serverPubKey, value, "invalid value for server pub key name: ");
}

Status readConnectionAttributes(ConnectionSettings& settings, std::string_view value) {
  return readEscapedText(settings.connectionAttributes, value, "invalid connectionAttributes value: ");
}

Status readTls(ConnectionSettings& settings, std::string_view value) {
  if (std::optional<bool> on = parseBool(value)) {
    settings.tls = *on ? "true" : "false";
    return {};
  }
  std::string lower = lowerForComparison(value);
  if (lower == "skip-verify" || lower == "preferred") {
    settings.tls = std::move(lower);
    return {};
  }
  return readEscapedText(settings.tls, value, "invalid value for TLS config name: ");
}

Status refuseCompress(ConnectionSettings&, std::string_view) {
  return Error("compression not implemented yet");
}

Status refuseStrict(ConnectionSettings&, std::string_view) {
  return Error("strict mode has been removed. See README.md#strict-mode");
}

constexpr auto kReaders = std::to_array<std::pair<std::string_view, Reader>>({
    {"allowAllFiles", readBool<&ConnectionSettings::allowAllFiles>},
    {"allowCleartextPasswords", readBool<&ConnectionSettings::allowCleartextPasswords>},
    {"allowFallbackToPlaintext", readBool<&ConnectionSettings::allowFallbackToPlaintext>},
    {"allowNativePasswords", readBool<&ConnectionSettings::allowNativePasswords>},
    {"allowOldPasswords", readBool<&ConnectionSettings::allowOldPasswords>},
    {"checkConnLiveness", readBool<&ConnectionSettings::checkConnLiveness>},
    {"clientFoundRows", readBool<&ConnectionSettings::clientFoundRows>},
    {"collation", readCollation},
    {"columnsWithAlias", readBool<&ConnectionSettings::columnsWithAlias>},
    {"compress", refuseCompress},
    {"connectionAttributes", readConnectionAttributes},
    {"interpolateParams", readBool<&ConnectionSettings::interpolateParams>},
    {"loc", readLoc},
    {"maxAllowedPacket", readMaxAllowedPacket},
    {"multiStatements", readBool<&ConnectionSettings::multiStatements>},
    {"parseTime", readBool<&ConnectionSettings::parseTime>},
    {"readTimeout", readDuration<&ConnectionSettings::readTimeout>},
    {"rejectReadOnly", readBool<&ConnectionSettings::rejectReadOnly>},
    {"serverPubKey", readServerPubKey},
    {"strict", refuseStrict},
    {"timeTruncate", readTimeTruncate},
    {"timeout", readDuration<&ConnectionSettings::timeout>},
    {"tls", readTls},
    {"writeTimeout", readDuration<&ConnectionSettings::writeTimeout>},
});

Reader findReader(std::string_view name) {
  for (const auto& [known, reader] : kReaders) {
    if (known == name) {
      return reader;
    }
  }
  return nullptr;
}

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
  if (Reader reader = findReader(name)) {
    return reader(settings, value);
  }
  return readVariable(settings, name, value);
}

// Completing ---------------------------------------------------------------------------------

Status deriveTlsMode(ConnectionSettings& settings) {
  const std::string& tls = settings.tls;
  settings.tlsServerName.reset();
  if (tls.empty() || tls == "false") {
    settings.tlsMode = TlsMode::kNone;
  } else if (tls == "true") {
    settings.tlsMode = TlsMode::kVerify;
    if (auto hostPort = SplitHostPort(settings.addr); hostPort.splits()) {
      settings.tlsServerName = std::string(hostPort.host);
    }
  } else if (tls == "skip-verify") {
    settings.tlsMode = TlsMode::kSkipVerify;
  } else if (tls == "preferred") {
    settings.tlsMode = TlsMode::kSkipVerify;
    settings.allowFallbackToPlaintext = true;
  } else {
    return Error("invalid value / unknown config name: " + tls);
  }
  return {};
}

// The settings that reach the server as zero-terminated fields (user, database, and the password
// wherever it goes in clear text or under the server's key) or the system as a C string (host
// name, socket path). A NUL byte would cut them short there, so that the server or the system
// would see another setting than the one given.
Status refuseNulBytes(const ConnectionSettings& settings) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"user", &settings.user}, {"passwd", &settings.passwd}, {"addr", &settings.addr},
      {"dbname", &settings.dbName},
  };
  for (const auto& [name, value] : fields) {
    if (value->find('\0') != std::string::npos) {
      return Error("invalid DSN: " + std::string(name) + " contains a NUL byte");
    }
  }
  return {};
}

}  // namespace

std::string FormatParameters(const Config& config) {
  ParameterWriter writer;
  writer.addIf(config.AllowAllFiles, "allowAllFiles", "true");
  writer.addIf(config.AllowCleartextPasswords, "allowCleartextPasswords", "true");
  writer.addIf(config.AllowFallbackToPlaintext, "allowFallbackToPlaintext", "true");
  writer.addIf(!config.AllowNativePasswords, "allowNativePasswords", "false");
  writer.addIf(config.AllowOldPasswords, "allowOldPasswords", "true");
  writer.addIf(!config.CheckConnLiveness, "checkConnLiveness", "false");
  writer.addIf(config.ClientFoundRows, "clientFoundRows", "true");
  writer.addIf(!config.Collation.empty(), "collation", config.Collation);
  writer.addIf(config.ColumnsWithAlias, "columnsWithAlias", "true");
  writer.addIf(config.InterpolateParams, "interpolateParams", "true");
  if (config.Loc) {
    writer.add("loc", EscapeQueryComponent(config.Loc->name));
  }
  writer.addIf(config.MultiStatements, "multiStatements", "true");
  writer.addIf(config.ParseTime, "parseTime", "true");
  writer.addDuration("timeTruncate", config.timeTruncate);
  writer.addDuration("readTimeout", config.ReadTimeout);
  writer.addIf(config.RejectReadOnly, "rejectReadOnly", "true");
  writer.addIf(!config.ServerPubKey.empty(), "serverPubKey", EscapeQueryComponent(config.ServerPubKey));
  writer.addDuration("timeout", config.Timeout);
  writer.addIf(!config.TLSConfig.empty(), "tls", EscapeQueryComponent(config.TLSConfig));
  writer.addDuration("writeTimeout", config.WriteTimeout);
  writer.addIf(config.MaxAllowedPacket != kDefaultMaxAllowedPacket, "maxAllowedPacket",
               std::to_string(config.MaxAllowedPacket));
  // Before Params, so that a Params entry of the same name still has the last word.
  writer.addIf(!config.ConnectionAttributes.empty(), "connectionAttributes",
               EscapeQueryComponent(config.ConnectionAttributes));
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
    return Error("invalid DSN: interpolateParams can not be used with unsafe collations");
  }
  if (Status status = ApplyAddressDefaults(settings.net, settings.addr); !status) {
    return status;
  }
  if (Status status = deriveTlsMode(settings); !status) {
    return status;
  }
  if (!settings.serverPubKey.empty()) {
    return Error("invalid value / unknown server pub key name: " + settings.serverPubKey);
  }
  settings.attributeBlock =
      protocol::BuildAttributeBlock(settings.addr, settings.connectionAttributes, getpid());
  return {};
}

}  // namespace mysql
