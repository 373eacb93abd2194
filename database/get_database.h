// Reading config.json into the settings record, and opening the database it names.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/secret_text.h"
#include "json/record.h"
#include "json/text_position.h"
#include "mysql/base/error.h"
#include "mysql/client/database_handle.h"
#include "mysql/dsn/config.h"
#include "mysql/dsn/parameter_table.h"

namespace database {

// The settings record; its members are named as the keys of the file.
using DatabaseConfig = mysql::Config;

// The file's key of a parameter's member, or none for a row that the file cannot set.
struct ParameterField {
  DatabaseConfig& config;
  std::string_view key;

  json::Field operator()(const mysql::OnOffRow& row) const { return json::Bool(key, config.*row.from); }
  json::Field operator()(const mysql::TextRow& row) const { return json::Text(key, config.*row.from); }
  json::Field operator()(const mysql::DurationRow& row) const {
    return json::Duration(key, config.*row.from);
  }
  json::Field operator()(const mysql::IntegerRow& row) const { return json::Int64(key, config.*row.from); }
  json::Field operator()(const mysql::ZoneRow& row) const {
    return json::IgnoredObject(key, config.*row.from);
  }
  json::Field operator()(const mysql::RefusedRow&) const { return {}; }  // never has a key
};

// The members that the file can set: the head, Params, TLS and Logger, which are no parameters,
// then every parameter that has a key in the client's table.
inline std::vector<json::Field> configFields(DatabaseConfig& config) {
  std::vector<json::Field> fields = {
      json::Text("User", config.User),        json::Text("Passwd", config.Passwd),
      json::Text("Net", config.Net),          json::Text("Addr", config.Addr),
      json::Text("DBName", config.DBName),    json::Map("Params", config.Params),
      json::IgnoredObject("TLS", config.TLS), json::OnlyNull("Logger", config.Logger),
  };
  for (const mysql::Parameter& parameter : mysql::kParameters) {
    if (!parameter.key.empty()) {
      fields.push_back(std::visit(ParameterField{config, parameter.key}, parameter.row));
    }
  }
  return fields;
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
