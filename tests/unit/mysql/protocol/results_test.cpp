/*
 * Checks the readers of server answers: OK, ERR and EOF packets, column counts and definitions,
 * text rows and the name in a LOCAL INFILE request. Tables pair raw bytes with the expected
 * fields. Many of the numbers are length-encoded: a byte below 0xFB is the value itself, 0xFC,
 * 0xFD and 0xFE announce two, three and eight bytes, low byte first, and 0xFB marks NULL. ParseErr
 * returns an Error either way, so malformed input shows in its text.
 */
#include "mysql/protocol/results.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql::protocol {
namespace {

using testing::kNameColumn;
using testing::Packet;
using testing::Raw;

// After the header come two length-encoded counts, then status and warnings of two bytes each. In
// the second case 0xFC 0xE8 0x03 is 0x03E8 = 1000. Status and warnings may be missing and are then
// zero, and text behind them does not make the packet malformed.
TEST(ParseOkTest, Fields) {
  const struct {
    const char* name;
    std::string bytes;
    OkPacket expected;
  } cases[] = {
      {"ping answer", Raw("\x00\x00\x00\x02\x00\x00\x00"), {0, 0, 2, 0}},
      {"length-encoded counts", Raw("\x00\xFC\xE8\x03\x05\x22\x00\x01\x00"), {1000, 5, 0x22, 1}},
      {"with an info text",
       Raw("\x00\x01\x00\x02\x00\x00\x00"
           "Rows matched: 1"),
       {1, 0, 2, 0}},
      {"without status and warnings", Raw("\x00\x00\x00"), {0, 0, 0, 0}},
      {"0xFE form", Raw("\xFE\x00\x00\x02\x40\x00\x00"), {0, 0, 0x4002, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Packet(c.bytes);
    Result<OkPacket> ok = ParseOk(packet);
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    EXPECT_EQ(ok->affectedRows, c.expected.affectedRows);
    EXPECT_EQ(ok->lastInsertId, c.expected.lastInsertId);
    EXPECT_EQ(ok->status, c.expected.status);
    EXPECT_EQ(ok->warnings, c.expected.warnings);
  }
}

// Both counts are required. 0xFB is NULL and so no count, 0xFC 0x01 lacks the second byte of its
// value, and 0xFF is the header of an ERR packet.
TEST(ParseOkTest, Malformed) {
  for (const std::string& bytes : {std::string(), Raw("\x00"), Raw("\x00\x00"), Raw("\x00\xFB\x00"),
                                   Raw("\x00\xFC\x01"), Raw("\xFF\x00\x00")}) {
    SCOPED_TRACE(testing::Hex(bytes));
    std::vector<uint8_t> packet = Packet(bytes);
    Result<OkPacket> ok = ParseOk(packet);
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error().text(), "malformed packet");
  }
}

// The number is two bytes, low byte first: 0x15 0x04 is 0x0415 = 1045. A # behind it announces a
// state of five characters; without it the message starts at once and the state is empty. None of
// these errors may mark the connection as broken.
TEST(ParseErrTest, ServerErrors) {
  const struct {
    std::string bytes;
    std::string text;
    uint16_t number;
    std::string sqlState;
  } cases[] = {
      {Raw("\xFF\x15\x04#28000Access denied for user 'reader'@'localhost' (using password: YES)"),
       "Error 1045 (28000): Access denied for user 'reader'@'localhost' (using password: YES)", 1045,
       "28000"},
      {Raw("\xFF\x7A\x04#42S02Table 'cards.CardPrinting' doesn't exist"),
       "Error 1146 (42S02): Table 'cards.CardPrinting' doesn't exist", 1146, "42S02"},
      {Raw("\xFF\x10\x04Too many connections"), "Error 1040: Too many connections", 1040, ""},
      {Raw("\xFF\x10\x04"), "Error 1040: ", 1040, ""},
      {Raw("\xFF\x15\x04#28000"), "Error 1045 (28000): ", 1045, "28000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> packet = Packet(c.bytes);
    Error error = ParseErr(packet);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.serverNumber(), c.number);
    EXPECT_EQ(error.sqlState(), c.sqlState);
    EXPECT_FALSE(error.breaksConnection());
  }
}

// A # with just four characters behind it is a cut state, not a message. A packet without the 0xFF
// header is refused even if the rest is well formed.
TEST(ParseErrTest, TooShortIsMalformed) {
  for (const std::string& bytes :
       {std::string(), Raw("\xFF"), Raw("\xFF\x15"), Raw("\xFF\x15\x04#2800"), Raw("\x00\x15\x04#28000x")}) {
    SCOPED_TRACE(testing::Hex(bytes));
    std::vector<uint8_t> packet = Packet(bytes);
    EXPECT_EQ(ParseErr(packet).text(), "malformed packet");
  }
}

// 0xFE also starts a row value with an eight-byte length, which takes at least nine bytes, so the
// header counts as EOF just in packets of up to eight.
TEST(EofTest, RecognitionAndFields) {
  const struct {
    std::string bytes;
    bool isEof;
  } cases[] = {
      {Raw("\xFE\x00\x00\x02\x00"), true},
      {Raw("\xFE"), true},
      {Raw("\xFE\x01\x02\x03\x04\x05\x06\x07"), true},
      {Raw("\xFE\x01\x02\x03\x04\x05\x06\x07\x08"), false},  // a row that starts with an 8-byte length
      {Raw("\x00\x00\x00\x02\x00"), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Hex(c.bytes));
    std::vector<uint8_t> packet = Packet(c.bytes);
    EXPECT_EQ(IsEof(packet), c.isEof);
  }

  // Warnings come before the status here, the reverse of an OK packet: 3 warnings, then 0x0A = 8 +
  // 2. A bare 0xFE gives zero for both.
  std::vector<uint8_t> full = Packet(Raw("\xFE\x03\x00\x0A\x00"));
  EofPacket eof = ParseEof(full);
  EXPECT_EQ(eof.warnings, 3);
  EXPECT_EQ(eof.status, kServerMoreResultsExist | 0x2);
  std::vector<uint8_t> bare = Packet(Raw("\xFE"));
  eof = ParseEof(bare);
  EXPECT_EQ(eof.warnings, 0);
  EXPECT_EQ(eof.status, 0);
}

// 0xFC 0x00 0x01 is 0x0100 = 256; read in the wrong byte order it would be 1.
TEST(ParseColumnCountTest, Values) {
  const struct {
    std::string bytes;
    std::optional<uint64_t> count;  // nullopt: malformed
  } cases[] = {
      {Raw("\x01"), 1},
      {Raw("\xFC\x00\x01"), 256},
      {Raw("\xFB"), std::nullopt},
      {Raw("\xFF"), std::nullopt},
      {Raw("\xFC\x01"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Hex(c.bytes));
    std::vector<uint8_t> packet = Packet(c.bytes);
    Result<uint64_t> count = ParseColumnCount(packet);
    if (c.count) {
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(*count, *c.count);
    } else {
      ASSERT_FALSE(count.ok());
      EXPECT_EQ(count.error().text(), "malformed packet");
    }
  }
}

TEST(ParseColumnDefinitionTest, ReadsNameTypeAndTableWhenAsked) {
  std::vector<uint8_t> packet = Packet(kNameColumn);
  // Dropping the table must not shift the fields behind it: the parser still has to step over its
  // bytes.
  for (bool keepTable : {false, true}) {
    SCOPED_TRACE(keepTable);
    Result<ColumnDefinition> column = ParseColumnDefinition(packet, keepTable);
    ASSERT_TRUE(column.ok()) << column.error().text();
    EXPECT_EQ(column->table, keepTable ? "c" : "");
    EXPECT_EQ(column->name, "Name");
    EXPECT_EQ(column->charset, 45);
    EXPECT_EQ(column->length, 1024u);
    EXPECT_EQ(column->type, kTypeVarString);
    EXPECT_EQ(column->flags, 0x1001);
    EXPECT_EQ(column->decimals, 0);
  }
}

TEST(ParseColumnDefinitionTest, UnsignedBigintFlags) {
  // Catalog def, three empty names, the name id, an empty original name, then 0x0C for twelve
  // fixed bytes: charset 63, length 20, type 8, flags 0x0021, decimals 0 and two filler bytes. The
  // unsigned bit is 0x20.
  std::string bytes =
      Raw("\x03"
          "def\x00\x00\x00\x02"
          "id\x00\x0C\x3F\x00\x14\x00\x00\x00\x08\x21\x00\x00\x00\x00");
  std::vector<uint8_t> packet = Packet(bytes);
  Result<ColumnDefinition> column = ParseColumnDefinition(packet, true);
  ASSERT_TRUE(column.ok()) << column.error().text();
  EXPECT_EQ(column->table, "");
  EXPECT_EQ(column->name, "id");
  EXPECT_EQ(column->type, kTypeLongLong);
  EXPECT_NE(column->flags & kFlagUnsigned, 0);
}

TEST(ParseColumnDefinitionTest, EveryTruncationIsMalformed) {
  for (size_t length = 0; length < kNameColumn.size(); ++length) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> packet = Packet(kNameColumn.substr(0, length));
    Result<ColumnDefinition> column = ParseColumnDefinition(packet, true);
    ASSERT_FALSE(column.ok());
    EXPECT_EQ(column.error().text(), "malformed packet");
  }
}

struct RowCase {
  const char* name;
  std::string bytes;
  size_t fieldCount;
  std::vector<std::optional<std::string>> values;  // empty with malformed
  bool malformed;
};

// 251 is the first length that needs the 0xFC form, as 0xFB itself means NULL; 70000 = 0x011170 no
// longer fits two bytes and takes 0xFD. The huge length is 2^64 - 1: added to a position it would
// wrap, so it must be compared with the bytes left. The values have to use up the packet exactly,
// hence left-over bytes fail too.
std::vector<RowCase> rowCases() {
  const std::string value251(251, 'n');
  const std::string value70000(70000, 'm');
  return {
      {"two values",
       Raw("\x03"
           "abc\x00"),
       2,
       {"abc", ""},
       false},
      {"NULL then value", Raw("\xFB\x01x"), 2, {std::nullopt, "x"}, false},
      {"only NULLs", Raw("\xFB\xFB"), 2, {std::nullopt, std::nullopt}, false},
      {"bytes kept as sent", Raw("\x04\xC3\xA9\x00\xFF"), 1, {Raw("\xC3\xA9\x00\xFF")}, false},
      {"two-byte length", Raw("\xFC\xFB\x00") + value251, 1, {value251}, false},
      {"three-byte length", Raw("\xFD\x70\x11\x01") + value70000, 1, {value70000}, false},
      {"eight-byte length",
       Raw("\xFE\x02\x00\x00\x00\x00\x00\x00\x00"
           "ok"),
       1,
       {"ok"},
       false},
      {"no fields", "", 0, {}, false},
      {"too few values",
       Raw("\x01"
           "a"),
       2,
       {},
       true},
      {"too many values",
       Raw("\x01"
           "a\x01"
           "b"),
       1,
       {},
       true},
      {"bytes left over",
       Raw("\x01"
           "ab"),
       1,
       {},
       true},
      {"length past the end",
       Raw("\x05"
           "ab"),
       1,
       {},
       true},
      {"huge length",
       Raw("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
           "a"),
       1,
       {},
       true},
      {"cut length", Raw("\xFC\x01"), 1, {}, true},
      {"cut eight-byte length", Raw("\xFE\x01\x00\x00"), 1, {}, true},
      {"0xFF is no length",
       Raw("\xFF"
           "a"),
       1,
       {},
       true},
      {"empty payload", "", 1, {}, true},
      {"bytes without fields", Raw("\x00"), 0, {}, true},
  };
}

TEST(ParseTextRowTest, Values) {
  for (const RowCase& c : rowCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Packet(c.bytes);
    // The size of this array tells the parser how many values to expect.
    std::vector<FieldView> fields(c.fieldCount);
    Status status = ParseTextRow(packet, fields);
    if (c.malformed) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), "malformed packet");
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error().text();
    ASSERT_EQ(fields.size(), c.values.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].isNull, !c.values[i].has_value()) << "field " << i;
      if (c.values[i]) {
        EXPECT_EQ(fields[i].text, *c.values[i]) << "field " << i;
      }
    }
  }
}

// The values point into the packet, and a reused field array carries nothing over from the last row.
TEST(ParseTextRowTest, ViewsIntoThePayloadAndReuse) {
  std::array<FieldView, 2> fields;
  std::vector<uint8_t> first =
      Packet(Raw("\xFB\x02"
                 "hi"));
  ASSERT_TRUE(ParseTextRow(first, fields).ok());
  EXPECT_TRUE(fields[0].isNull);
  // Byte 0 is the NULL marker and byte 1 the length, so the text starts at offset 2. The casts
  // make the two pointer types comparable.
  EXPECT_EQ(static_cast<const void*>(fields[1].text.data()), static_cast<const void*>(first.data() + 2));

  // NULL and value change places, so a NULL flag left in field 0 or the text hi left in field 1
  // would show.
  std::vector<uint8_t> second = Packet(Raw("\x00\xFB"));
  ASSERT_TRUE(ParseTextRow(second, fields).ok());
  EXPECT_FALSE(fields[0].isNull);
  EXPECT_EQ(fields[0].text, "");
  EXPECT_TRUE(fields[1].isNull);
  EXPECT_EQ(fields[1].text, "");
}

// There is no error result here: an empty packet and a lone header both give an empty name.
TEST(LocalInfileNameTest, TheNameAfterTheHeader) {
  const std::pair<std::string, std::string> cases[] = {
      {Raw("\xFB/tmp/cards.csv"), "/tmp/cards.csv"},
      {Raw("\xFB"
           "Reader::cards"),
       "Reader::cards"},
      {Raw("\xFB"), ""},
      {"", ""},
  };
  for (const auto& [bytes, name] : cases) {
    std::vector<uint8_t> packet = Packet(bytes);
    EXPECT_EQ(ReadLocalInfileName(packet), name);
  }
}

}  // namespace
}  // namespace mysql::protocol
