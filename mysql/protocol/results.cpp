/*
 * Decodes the server's replies to a command: OK, ERR and EOF packets, column counts and
 * definitions, and text rows. Most parsers run a ByteReader over one payload and test its failure
 * flag before they return values. ParseTextRow walks raw pointers instead and fills the caller's
 * array with views, so the payload must outlive the fields.
 */
#include "mysql/protocol/results.h"

#include "mysql/protocol/handshake.h"

namespace mysql::protocol {

namespace {

constexpr size_t kSqlStateSize = 5;
constexpr size_t kColumnFillerSize = 2;

}  // namespace

Result<OkPacket> ParseOk(Bytes payload) {
  ByteReader reader(payload);
  uint8_t header = reader.u8();
  // Both headers are accepted here, though ReadOkOrErr passes on only payloads that start with
  // 0x00.
  if (header != kOkHeader && header != kEofHeader) {
    return MalformedPacket();
  }
  std::optional<uint64_t> affectedRows = reader.lengthEncoded();
  std::optional<uint64_t> lastInsertId = reader.lengthEncoded();
  // A length-encoded number can also be the NULL marker, which has no value and is no valid count.
  if (reader.failed() || !affectedRows.has_value() || !lastInsertId.has_value()) {
    return MalformedPacket();
  }
  OkPacket ok;
  ok.affectedRows = *affectedRows;
  ok.lastInsertId = *lastInsertId;
  // Status and warnings come with the 4.1 protocol; a shorter packet still says "OK".
  if (reader.remaining() >= 4) {
    ok.status = reader.u16();
    ok.warnings = reader.u16();
  }
  return ok;
}

Status ReadOkOrErr(Bytes payload) {
  if (IsOk(payload)) {
    Result<OkPacket> ok = ParseOk(payload);
    // Only success or failure is passed on; the counts are dropped.
    return ok.ok() ? Status() : Status(std::move(ok).error());
  }
  if (IsErr(payload)) {
    return ParseErr(payload);
  }
  return MalformedPacket();
}

Error ParseErr(Bytes payload) {
  ByteReader reader(payload);
  if (reader.u8() != kErrHeader) {
    return MalformedPacket();
  }
  uint16_t number = reader.u16();
  if (reader.failed()) {
    return MalformedPacket();
  }
  std::string sqlState;
  // The header and the error number take 3 bytes, so index 3 is the next unread byte, and the
  // atEnd test ensures that it exists. In FF 15 04 "#28000" the number is 0x0415 = 1045 and the
  // state is "28000".
  if (!reader.atEnd() && payload[3] == '#') {
    reader.skip(1);
    sqlState = std::string(reader.fixed(kSqlStateSize));
    if (reader.failed()) {
      return MalformedPacket();
    }
  }
  return Error::Server(number, std::move(sqlState), reader.rest());
}

EofPacket ParseEof(Bytes payload) {
  ByteReader reader(payload);
  reader.skip(1);
  EofPacket eof;
  // Warnings come before the status here, the reverse of the OK packet.
  eof.warnings = reader.u16();
  eof.status = reader.u16();
  return eof;
}

// An OK payload would read as a count of 0, so callers must tell the packet types apart first.
Result<uint64_t> ParseColumnCount(Bytes payload) {
  ByteReader reader(payload);
  std::optional<uint64_t> count = reader.lengthEncoded();
  if (reader.failed() || !count.has_value()) {
    return MalformedPacket();
  }
  return *count;
}

Result<ColumnDefinition> ParseColumnDefinition(Bytes payload, bool keepTable) {
  ByteReader reader(payload);
  // Unused fields are still read, because each one's length gives the start of the next.
  reader.lengthEncodedString();  // catalog
  reader.lengthEncodedString();  // schema
  std::string_view table = reader.lengthEncodedString();
  reader.lengthEncodedString();  // original table
  std::string_view name = reader.lengthEncodedString();
  reader.lengthEncodedString();  // original name
  reader.lengthEncoded();        // length of the fixed fields
  ColumnDefinition column;
  column.charset = reader.u16();
  column.length = reader.u32();
  column.type = reader.u8();
  column.flags = reader.u16();
  column.decimals = reader.u8();
  reader.skip(kColumnFillerSize);
  if (reader.failed()) {
    return MalformedPacket();
  }
  // The views are copied into strings, so the column does not depend on the payload. Without
  // keepTable the table stays empty and costs no copy.
  if (keepTable) {
    column.table = std::string(table);
  }
  column.name = std::string(name);
  return column;
}

Status ParseTextRow(Bytes payload, std::span<FieldView> fields) {
  const uint8_t* p = payload.data();
  const uint8_t* end = p + payload.size();
  for (FieldView& field : fields) {
    if (p == end) {
      return MalformedPacket();
    }
    uint8_t first = *p++;
    if (first == kLengthNull) {
      field = FieldView{{}, true};
      continue;
    }
    uint64_t length = first;
    // Smaller first bytes are the length itself; larger ones say how many length bytes follow. FC
    // 2C 01 means 2 bytes, 0x012C = 300.
    if (first > kLengthNull) {
      size_t size = LengthPrefixSize(first);
      if (size == 0 || static_cast<size_t>(end - p) < size) {
        return MalformedPacket();
      }
      length = ReadLittleEndian(p, size);
      p += size;
    }
    // Compared with the bytes left rather than added to p, since a huge 8-byte length could
    // overflow the pointer.
    if (length > static_cast<uint64_t>(end - p)) {
      return MalformedPacket();
    }
    field = FieldView{{reinterpret_cast<const char*>(p), static_cast<size_t>(length)}, false};
    p += length;
  }
  // Leftover bytes mean more values than columns. On any failure, fields may already be partly
  // overwritten.
  if (p != end) {
    return MalformedPacket();
  }
  return {};
}

std::string_view ReadLocalInfileName(Bytes payload) {
  // subspan(1) needs at least one byte.
  if (payload.empty()) {
    return {};
  }
  return ViewAsText(payload.subspan(1));
}

}  // namespace mysql::protocol
