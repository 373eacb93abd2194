// The client's connection settings: read back from the connection string, then completed.
#pragma once

#include <absl/time/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mysql/log.h"

namespace mysql {

enum class TlsMode : uint8_t {
  kNone,
  kVerify,      // verify the chain and the name to verify
  kSkipVerify,  // no verification ("preferred" too, with allowFallbackToPlaintext switched on)
};

// The client's default for maxAllowedPacket: 64 MiB.
inline constexpr int64_t kDefaultMaxAllowedPacket = 67108864;

struct ConnectionSettings {
  // The head.
  std::string user;
  std::string passwd;
  std::string net = "tcp";
  std::string addr = "127.0.0.1:3306";
  std::string dbName;

  // The parameters, at the client's defaults.
  bool allowAllFiles = false;
  bool allowCleartextPasswords = false;
  bool allowFallbackToPlaintext = false;
  bool allowNativePasswords = true;
  bool allowOldPasswords = false;
  bool checkConnLiveness = true;
  bool clientFoundRows = false;
  std::string collation;  // empty: utf8mb4_general_ci
  bool columnsWithAlias = false;
  std::string connectionAttributes;
  bool interpolateParams = false;
  absl::TimeZone loc = absl::UTCTimeZone();
  int64_t maxAllowedPacket = kDefaultMaxAllowedPacket;
  bool multiStatements = false;
  bool parseTime = false;
  std::chrono::nanoseconds readTimeout{0};
  bool rejectReadOnly = false;
  std::string serverPubKey;
  std::chrono::nanoseconds timeTruncate{0};
  std::chrono::nanoseconds timeout{0};
  std::string tls;
  std::chrono::nanoseconds writeTimeout{0};
  std::map<std::string, std::string> params;  // variable entries, set on the server after the login

  // Derived when the settings are completed.
  TlsMode tlsMode = TlsMode::kNone;
  std::optional<std::string> tlsServerName;  // for kVerify: the host part of the address
  std::string attributeBlock;                // length-encoded total, then name/value pairs

  std::shared_ptr<Logger> logger = GetStderrLogger();
};

}  // namespace mysql
