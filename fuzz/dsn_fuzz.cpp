// Reading arbitrary connection strings, and writing records built from arbitrary bytes, must
// never crash; the properties that must hold for any input abort when broken.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/dsn/config.h"
#include "mysql/dsn/connection_string.h"
#include "mysql/dsn/duration.h"

namespace {

// Cuts the input at its NUL bytes. There is at least one field, even for an empty input, and a
// trailing NUL adds an empty last field. The views point into the input, so they must not outlive
// it.
std::vector<std::string_view> splitFields(std::string_view input) {
  std::vector<std::string_view> fields;
  while (true) {
    size_t end = input.find('\0');
    fields.push_back(input.substr(0, end));
    if (end == std::string_view::npos) {
      return fields;
    }
    input.remove_prefix(end + 1);
  }
}

// A field past the end reads as empty, so short inputs still build a whole record.
std::string field(const std::vector<std::string_view>& fields, size_t index) {
  return index < fields.size() ? std::string(fields[index]) : std::string();
}

// Turns a field into a number as base-131 digits: "A" gives 65 and "AB" gives 65 * 131 + 66 =
// 8581. The sum is unsigned so that long fields wrap without undefined behaviour, and the cast can
// then yield negative values too. An empty field gives 0.
int64_t number(const std::vector<std::string_view>& fields, size_t index) {
  uint64_t value = 0;
  for (char c : field(fields, index)) {
    value = value * 131 + static_cast<unsigned char>(c);
  }
  return static_cast<int64_t>(value);
}

mysql::Config makeConfig(const std::vector<std::string_view>& fields) {
  mysql::Config c;
  c.User = field(fields, 0);
  c.Passwd = field(fields, 1);
  c.Net = field(fields, 2);
  c.Addr = field(fields, 3);
  c.DBName = field(fields, 4);
  c.Collation = field(fields, 5);
  c.ServerPubKey = field(fields, 6);
  c.TLSConfig = field(fields, 7);
  c.ConnectionAttributes = field(fields, 8);
  // Set only when the input has this field, so that shorter inputs exercise the record's default
  // location.
  if (fields.size() > 9) {
    c.Loc = mysql::Location{field(fields, 9)};
  }
  c.MaxAllowedPacket = number(fields, 10);
  c.Timeout = std::chrono::nanoseconds(number(fields, 11));
  c.ReadTimeout = std::chrono::nanoseconds(number(fields, 12));
  c.timeTruncate = std::chrono::nanoseconds(number(fields, 13));
  uint64_t flags = static_cast<uint64_t>(number(fields, 14));
  bool* switches[] = {&c.AllowAllFiles,
                      &c.AllowCleartextPasswords,
                      &c.AllowFallbackToPlaintext,
                      &c.AllowNativePasswords,
                      &c.AllowOldPasswords,
                      &c.CheckConnLiveness,
                      &c.ClientFoundRows,
                      &c.ColumnsWithAlias,
                      &c.InterpolateParams,
                      &c.MultiStatements,
                      &c.ParseTime,
                      &c.RejectReadOnly};
  // Each switch takes one bit, lowest first: 65 (binary 1000001) turns on AllowAllFiles and
  // ClientFoundRows alone. Reordering the array changes what existing inputs mean.
  for (bool* flag : switches) {
    *flag = (flags & 1) != 0;
    flags >>= 1;
  }
  // The remaining fields are key and value pairs; a key left without a value is dropped, so 16
  // fields give no pair and 17 give one.
  for (size_t i = 15; i + 1 < fields.size(); i += 2) {
    c.Params[field(fields, i)] = field(fields, i + 1);
  }
  return c;
}

// Aborts rather than using assert, so the check also holds in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Settings that were read successfully are always complete.
void checkCompleted(const mysql::ConnectionSettings& settings) {
  check(!settings.net.empty());
  check(!settings.addr.empty());
  check(!settings.attributeBlock.empty());
}

// The database name and the password (with a user) come back byte for byte, whatever they hold.
void checkHeadRoundTrip(const std::vector<std::string_view>& fields) {
  mysql::Config config;
  // A fixed user, because the password is only expected back when there is one; the fuzzed user is
  // left out of this check.
  config.User = "u";
  config.Passwd = field(fields, 1);
  config.DBName = field(fields, 4);
  auto settings = mysql::ParseConnectionString(mysql::FormatConnectionString(config));
  check(settings.ok());
  check(settings->user == "u");
  check(settings->passwd == config.Passwd);
  check(settings->dbName == config.DBName);
}

// A duration that reads is written so that it reads back the same.
void checkDuration(std::string_view text) {
  auto duration = mysql::ParseDuration(text);
  // Text that is refused has nothing to compare. The values are compared, not the texts, since one
  // duration can be spelled in several ways.
  if (duration.ok()) {
    auto again = mysql::ParseDuration(mysql::FormatDuration(*duration));
    check(again.ok() && *again == *duration);
  }
}

}  // namespace

// Uses the same bytes three ways: as a connection string, as a duration, and as NUL-separated
// fields of a record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto settings = mysql::ParseConnectionString(input); settings.ok()) {
    checkCompleted(*settings);
  }
  checkDuration(input);
  std::vector<std::string_view> fields = splitFields(input);
  std::string dsn = mysql::FormatConnectionString(makeConfig(fields));
  // A string written from arbitrary fields may be refused, which is no failure here; only one that
  // reads must give complete settings.
  if (auto settings = mysql::ParseConnectionString(dsn); settings.ok()) {
    checkCompleted(*settings);
  }
  checkHeadRoundTrip(fields);
  return 0;
}
