// Reading config.json into the settings record, and opening the database it names.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/secret_text.h"
#include "json/record.h"
#include "json/text_position.h"
#include "mysql/client/database_handle.h"
#include "mysql/config.h"
#include "mysql/error.h"

namespace database {

// The settings record; its members are named as the keys of the file.
using DatabaseConfig = mysql::Config;

// The members that the file can set, in declared order: one line per member. The keys are a
// list of their own, apart from the client's parameter table: the file also sets the head,
// Params, TLS and Logger, which are no parameters, and cannot set timeTruncate, which is one.
inline auto configFields(DatabaseConfig& config) {
  return std::to_array<json::Field>({
      json::Text("User", config.User),
      json::Text("Passwd", config.Passwd),
      json::Text("Net", config.Net),
      json::Text("Addr", config.Addr),
      json::Text("DBName", config.DBName),
      json::Map("Params", config.Params),
      json::Text("ConnectionAttributes", config.ConnectionAttributes),
      json::Text("Collation", config.Collation),
      json::IgnoredObject("Loc", config.Loc),
      json::Int64("MaxAllowedPacket", config.MaxAllowedPacket),
      json::Text("ServerPubKey", config.ServerPubKey),
      json::Text("TLSConfig", config.TLSConfig),
      json::IgnoredObject("TLS", config.TLS),
      json::Duration("Timeout", config.Timeout),
      json::Duration("ReadTimeout", config.ReadTimeout),
      json::Duration("WriteTimeout", config.WriteTimeout),
      json::OnlyNull("Logger", config.Logger),
      json::Bool("AllowAllFiles", config.AllowAllFiles),
      json::Bool("AllowCleartextPasswords", config.AllowCleartextPasswords),
      json::Bool("AllowFallbackToPlaintext", config.AllowFallbackToPlaintext),
      json::Bool("AllowNativePasswords", config.AllowNativePasswords),
      json::Bool("AllowOldPasswords", config.AllowOldPasswords),
      json::Bool("CheckConnLiveness", config.CheckConnLiveness),
      json::Bool("ClientFoundRows", config.ClientFoundRows),
      json::Bool("ColumnsWithAlias", config.ColumnsWithAlias),
      json::Bool("InterpolateParams", config.InterpolateParams),
      json::Bool("MultiStatements", config.MultiStatements),
      json::Bool("ParseTime", config.ParseTime),
      json::Bool("RejectReadOnly", config.RejectReadOnly),
  });
}

// Decodes a JSON text into a record that starts all empty; the error's text is the reader's
// syntax or type message after "<fileName>:<line>:<column>: ", the place an editor jumps to.
// Inline, so that a tool that only decodes needs nothing but the reader.
inline mysql::Result<DatabaseConfig> decodeConfig(std::string_view bytes, std::string_view fileName) {
  DatabaseConfig config;
  common::KeepOnHeap(config.Passwd);  // the record is moved on, and the password must not stay behind
  auto fields = configFields(config);
  if (auto error = json::DecodeRecord(bytes, "DatabaseConfig", fields)) {
    return mysql::Error::Refused(json::LocateError(fileName, bytes, *error));
  }
  return config;
}

// Reads the named file whole (a pipe or device until its end) and decodes it. Never returns on
// failure: the fatal report carries "open <name>: <reason>", "read <name>: <reason>" or
// "<name>:<line>:<column>: " and the reader's message.
DatabaseConfig readConfigFromFile(const std::string& fileName);

// Reads the file, writes it as a connection string, opens the handle and verifies it by a ping.
// The file's bytes, the record's password and the string are wiped once the handle holds them,
// so that the password stays in memory once. Returns only a verified handle; every failure ends
// the program with its fatal report.
mysql::DatabaseHandle GetDatabaseFromConfig(const std::string& fileName);

}  // namespace database
