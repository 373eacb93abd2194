// OK, ERR and EOF packets, column definitions and text rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/handshake.h"

namespace mysql::protocol {

inline constexpr uint16_t kServerMoreResultsExist = 0x0008;

struct OkPacket {
  uint64_t affectedRows = 0;
  uint64_t lastInsertId = 0;
  uint16_t status = 0;
  uint16_t warnings = 0;
};

Result<OkPacket> ParseOk(Bytes payload);

// The server's error from an ERR packet ("malformed packet" when it cannot be read). The SQL
// state is present when the message starts with '#'.
Error ParseErr(Bytes payload);

struct EofPacket {
  uint16_t warnings = 0;
  uint16_t status = 0;
};

// An EOF packet is 0xFE with a payload shorter than 9 bytes. Inline, as the next two: the row
// loop asks them of every row.
inline constexpr size_t kMaxEofSize = 9;
inline bool IsEof(Bytes payload) {
  return !payload.empty() && payload[0] == kEofHeader && payload.size() < kMaxEofSize;
}
inline bool IsErr(Bytes payload) { return !payload.empty() && payload[0] == kErrHeader; }
inline bool IsOk(Bytes payload) { return !payload.empty() && payload[0] == kOkHeader; }
EofPacket ParseEof(Bytes payload);  // missing fields read as zero

// What a packet where a row may come is: a row, the EOF that ends the rows (with its status) or
// an ERR (ParseErr reads it). Inline: the row loop asks this of every row.
struct RowPacket {
  enum class Kind : uint8_t { kRow, kEnd, kErr };
  Kind kind = Kind::kRow;
  uint16_t status = 0;  // of kEnd
};
inline RowPacket ClassifyRowPacket(Bytes payload) {
  if (IsErr(payload)) {
    return {RowPacket::Kind::kErr};
  }
  if (IsEof(payload)) {
    return {RowPacket::Kind::kEnd, ParseEof(payload).status};
  }
  return {};
}

// A packet that must be an OK: success for one that reads, the server's error for an ERR,
// "malformed packet" for anything else.
Status ReadOkOrErr(Bytes payload);

// The column count that starts a result set.
Result<uint64_t> ParseColumnCount(Bytes payload);

// MySQL type codes used by the client.
enum FieldType : uint8_t {
  kTypeDecimal = 0,
  kTypeTiny = 1,
  kTypeShort = 2,
  kTypeLong = 3,
  kTypeFloat = 4,
  kTypeDouble = 5,
  kTypeNull = 6,
  kTypeTimestamp = 7,
  kTypeLongLong = 8,
  kTypeInt24 = 9,
  kTypeDate = 10,
  kTypeTime = 11,
  kTypeDateTime = 12,
  kTypeYear = 13,
  kTypeNewDate = 14,
  kTypeVarChar = 15,
  kTypeBit = 16,
  kTypeJson = 245,
  kTypeNewDecimal = 246,
  kTypeEnum = 247,
  kTypeSet = 248,
  kTypeTinyBlob = 249,
  kTypeMediumBlob = 250,
  kTypeLongBlob = 251,
  kTypeBlob = 252,
  kTypeVarString = 253,
  kTypeString = 254,
  kTypeGeometry = 255,
};
inline constexpr uint16_t kFlagUnsigned = 0x0020;

struct ColumnDefinition {
  std::string table;  // kept only when asked for
  std::string name;
  uint16_t charset = 0;
  uint32_t length = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint8_t decimals = 0;
};

// A protocol-41 column definition: catalog, schema, table, original table, name, original name,
// then the fixed fields.
Result<ColumnDefinition> ParseColumnDefinition(Bytes payload, bool keepTable);

// One value of a text row: a view into the payload, or NULL.
struct FieldView {
  std::string_view text;
  bool isNull = false;
};

// Splits a text row into exactly fields.size() values ("malformed packet" when the payload holds
// fewer, more, or a length running past its end). Each byte is looked at once.
Status ParseTextRow(Bytes payload, std::span<FieldView> fields);

// The file name of a local-file request (payload starting with 0xFB).
std::string_view ReadLocalInfileName(Bytes payload);

}  // namespace mysql::protocol
