// The client's connection settings: read back from the connection string, then completed.
#pragma once

#include <absl/time/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mysql/base/log.h"
#include "mysql/net/tls_mode.h"

namespace mysql {

// Every parameter starts at its default of the parameter table (mysql/dsn/parameter_table.h), which
// is the only place that states them; the members below start empty only until then.
struct ConnectionSettings {
  ConnectionSettings();

  // The head. Network and address stay empty until completion gives them the network's default.
  std::string user;
  std::string passwd;
  std::string net;
  std::string addr;
  std::string dbName;

  // The parameters.
  bool allowAllFiles{};
  bool allowCleartextPasswords{};
  bool allowFallbackToPlaintext{};
  bool allowNativePasswords{};
  bool allowOldPasswords{};
  bool checkConnLiveness{};
  bool clientFoundRows{};
  std::string collation;
  bool columnsWithAlias{};
  std::string connectionAttributes;
  bool interpolateParams{};
  absl::TimeZone loc;
  int64_t maxAllowedPacket{};
  bool multiStatements{};
  bool parseTime{};
  std::chrono::nanoseconds readTimeout{};
  bool rejectReadOnly{};
  std::string serverPubKey;
  std::chrono::nanoseconds timeTruncate{};
  std::chrono::nanoseconds timeout{};
  std::string tls;
  std::chrono::nanoseconds writeTimeout{};
  std::map<std::string, std::string> params;  // variable entries, set on the server after the login

  // Derived when the settings are completed.
  net::TlsMode tlsMode = net::TlsMode::kNone;
  std::optional<std::string> tlsServerName;  // for kVerify: the host part of the address
  std::string attributeBlock;                // length-encoded total, then name/value pairs

  std::shared_ptr<Logger> logger = GetStderrLogger();  // never null: its users do not check
};

}  // namespace mysql
