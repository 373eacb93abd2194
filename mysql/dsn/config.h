// The client's configuration record, as a program fills it before writing the connection string.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mysql/base/error.h"
#include "mysql/base/log.h"

namespace mysql {

using Duration = std::chrono::nanoseconds;

// A time zone by its name; the empty name stands for UTC.
struct Location {
  std::string name;
};

// TLS settings given by a program; nothing of them reaches the connection string.
struct TlsOptions {};

// Members are named as the keys of the configuration file.
struct Config {
  std::string User;
  std::string Passwd;
  std::string Net;
  std::string Addr;
  std::string DBName;
  std::map<std::string, std::string> Params;
  std::string ConnectionAttributes;
  std::string Collation;
  std::optional<Location> Loc;
  int64_t MaxAllowedPacket = 0;
  std::string ServerPubKey;
  std::string TLSConfig;
  std::optional<TlsOptions> TLS;
  Duration Timeout{0};
  Duration ReadTimeout{0};
  Duration WriteTimeout{0};
  std::shared_ptr<mysql::Logger> Logger;
  bool AllowAllFiles = false;
  bool AllowCleartextPasswords = false;
  bool AllowFallbackToPlaintext = false;
  bool AllowNativePasswords = false;
  bool AllowOldPasswords = false;
  bool CheckConnLiveness = false;
  bool ClientFoundRows = false;
  bool ColumnsWithAlias = false;
  bool InterpolateParams = false;
  bool MultiStatements = false;
  bool ParseTime = false;
  bool RejectReadOnly = false;

  // Set only by a program, never by the configuration file.
  Duration timeTruncate{0};
};

}  // namespace mysql
