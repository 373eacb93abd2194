// The card name query, end to end: the command's output against the real MariaDB compared byte
// for byte with the mariadb command-line client, value conversions and query failures through the
// binary, and GetAllCardNames itself against the scripted server. The list it fills has unit tests of
// its own (tests/unit/database/operations).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/operations/selects.h"
#include "mysql/client/database_handle.h"
#include "tests/support/client_helpers.h"
#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {
namespace {

// config.json for the fixture's socket as a password account of the seed.
std::string fixtureConfig(const std::string& database, const std::string& extra = "") {
  // `extra` is spliced in just before the closing brace, so a non-empty one must start with its
  // own comma, as in `,"ParseTime":true`. Neither argument is escaped: a quote or backslash in the
  // database name would break the JSON, while the blank, slash, question mark and percent sign of
  // "card data/?%" pass through as they are.
  return R"({"User":"native_user","Passwd":"native-secret","Net":"unix","Addr":")" + MariaDb().socket +
         R"(","DBName":")" + database + R"(","AllowNativePasswords":true)" + extra + "}";
}

// The settings reach the program only through the config.json in the directory it is run on, so
// each call writes its own instead of sharing one between tests.
ProgramResult runWithConfig(const std::string& json) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, json);
  return RunCardroll(dir);
}

// What the mariadb client prints for the query in raw batch form: one value per line, unescaped.
std::string referenceListing(const std::string& database) {
  // `--no-defaults` keeps option files of the machine from changing the output and has to come
  // first. `-N` drops the heading, which would otherwise add a line "Name" to every listing, and
  // `-r` stops batch mode from turning a tab or line feed inside a name into a backslash escape.
  ProgramResult result =
      RunProgram({"mariadb", "--no-defaults", "--protocol=socket", "--socket=" + MariaDb().socket,
                  "--user=root", "--default-character-set=utf8mb4", "--database=" + database, "-N", "-B",
                  "-r", "-e", "SELECT Name FROM CardPrinting;"},
                 ReferenceClientOptions());
  // A fatal assertion cannot be used in a function that returns a value, so a failed client run is
  // recorded here and the caller still gets whatever was printed.
  EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  return result.out;
}

// One fatal report: time stamp, blank, the text, a line feed, and nothing else.
void expectFatalReport(const std::string& err, const std::string& text) {
  // Fatal, because `substr(19)` below throws on a text shorter than the stamp. It leaves only this
  // helper; the calling test goes on.
  ASSERT_TRUE(StartsWithStamp(err)) << err;
  EXPECT_EQ(err.substr(19), " " + text + "\n");
}

// --- Output equals the reference client's -----------------------------------------------------

class QueryOutputTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QueryOutputTest, PrintsTheNamesByteForByte) {
  std::string expected = referenceListing(GetParam());
  // Without this, a reference that printed nothing would agree with a program that printed
  // nothing. The empty table is therefore tested with a literal expectation in QueryValueTextTest
  // instead.
  ASSERT_FALSE(expected.empty());
  ProgramResult result = runWithConfig(fixtureConfig(GetParam()));
  EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

// cards: UTF-8, an empty name, a tab, a line feed inside a name, duplicates; cards_binary: bytes that
// are no UTF-8 and a NUL; cards_datetime with ParseTime off: the text as the server sends it.
INSTANTIATE_TEST_SUITE_P(Databases, QueryOutputTest,
                         ::testing::Values("cards", "cards_binary", "cards_datetime", "card data/?%"),
                         [](const auto& info) { return cardroll::testing::MakeTestName(info.param); });

TEST(QueryLargeResultTest, TwoHundredThousandRowsMatchTheReference) {
  std::string expected = referenceListing("cards_large");
  ProgramResult result = runWithConfig(fixtureConfig("cards_large"));
  ASSERT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  // Each row ends in one line feed, so 200000 of them means one line per row. It also rules out an
  // empty listing on both sides, for which the comparisons below would hold.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 200000);
  // On a mismatch this prints two short numbers. Equal hashes do not prove equal texts, so the
  // full comparison on the next line decides.
  EXPECT_EQ(std::hash<std::string>{}(result.out), std::hash<std::string>{}(expected));
  EXPECT_TRUE(result.out == expected);  // not printed: megabytes
  EXPECT_EQ(result.err, "");
}

// --- Values of other column types -------------------------------------------------------------

struct ValueCase {
  const char* name;
  const char* database;
  // Begins with a comma when not empty, since fixtureConfig appends it as it stands.
  std::string extra;  // more members of config.json
  std::string out;
};

// Found by GoogleTest through argument-dependent lookup. A struct without a printer is shown as
// raw bytes, pointers included, which differ from run to run.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.database << c.extra; }

class QueryValueTextTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(QueryValueTextTest, PrintsTheConvertedText) {
  const ValueCase& c = GetParam();
  ProgramResult result = runWithConfig(fixtureConfig(c.database, c.extra));
  EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
}

// 18446744073709551615 is 2^64 - 1 and would not survive a signed 64-bit conversion. With `loc`
// set, the clock reading stays and only the offset changes: 06:07:08 becomes 06:07:08+05:45, not
// 11:52:08. New York gives -05:00 because 5 March 2024 lies before daylight saving time. The third
// row, the zero time, ends in Z whatever the zone.
INSTANTIATE_TEST_SUITE_P(
    Types, QueryValueTextTest,
    ::testing::Values(
        ValueCase{"Empty", "cards_empty", "", ""}, ValueCase{"Zerofill", "cards_zerofill", "", "7\n12345\n"},
        ValueCase{"BigintUnsigned", "cards_bigint_unsigned", "", "18446744073709551615\n0\n"},
        ValueCase{"Float", "cards_float", "", "0.1\n1e-07\n1.23457e+08\n"},
        ValueCase{"Double", "cards_double", "", "0.1\n1e+21\n-2.5e-05\n100000\n"},
        ValueCase{"DatetimeUtc", "cards_datetime", R"(,"ParseTime":true)",
                  "2024-03-05T06:07:08.123456Z\n2024-03-05T06:07:08Z\n0001-01-01T00:00:00Z\n"},
        ValueCase{"DatetimeKathmandu", "cards_datetime",
                  R"(,"ParseTime":true,"Params":{"loc":"Asia/Kathmandu"})",
                  "2024-03-05T06:07:08.123456+05:45\n2024-03-05T06:07:08+05:45\n0001-01-01T00:00:00Z\n"},
        ValueCase{"DatetimeNewYork", "cards_datetime",
                  R"(,"ParseTime":true,"Params":{"loc":"America/New_York"})",
                  "2024-03-05T06:07:08.123456-05:00\n2024-03-05T06:07:08-05:00\n0001-01-01T00:00:00Z\n"}),
    cardroll::testing::NameAfterCase());

// --- The query or a value fails: one fatal report, nothing printed ----------------------------

struct FailureCase {
  const char* name;
  std::string database;
  std::string extra;
  std::string text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class QueryFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(QueryFailureTest, MakesTheFatalReportAndPrintsNothing) {
  const FailureCase& c = GetParam();
  // Runs for every case although only "missing table" needs it, hence IF NOT EXISTS.
  RunSql("CREATE DATABASE IF NOT EXISTS cards_no_table");
  ProgramResult result = runWithConfig(fixtureConfig(c.database, c.extra));
  EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
  // cards_null has two good rows before the NULL, so this also shows that names already read are
  // not printed when a later one fails.
  EXPECT_EQ(result.out, "");
  expectFatalReport(result.err, c.text);
}

// ColumnsWithAlias changes the column's name in the message from "Name" to "CardPrinting.Name".
// The server's own error is passed on with its number and SQL state.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryFailureTest,
    ::testing::Values(
        FailureCase{
            "NULL in the third row", "cards_null", "",
            R"(sql: Scan error on column index 0, name "Name": converting NULL to string is unsupported)"},
        FailureCase{
            "NULL with ColumnsWithAlias", "cards_null", R"(,"ColumnsWithAlias":true)",
            R"(sql: Scan error on column index 0, name "CardPrinting.Name": converting NULL to string is unsupported)"},
        FailureCase{"missing table", "cards_no_table", "",
                    "Error 1146 (42S02): Table 'cards_no_table.CardPrinting' doesn't exist"},
        // The 1-byte ping passes the limit, the 31-byte query does not.
        FailureCase{"packet limit below the query", "cards", R"(,"MaxAllowedPacket":10)",
                    "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`"}),
    cardroll::testing::NameAfterCase());

// --- GetAllCardNames against the scripted server ----------------------------------------------

std::vector<std::string> asVector(const operations::CardNames& names) {
  // The list yields views, so each name is copied into a string that can outlive it. The size
  // check catches an iteration that disagrees with `size()`.
  std::vector<std::string> out;
  for (std::string_view name : names) out.emplace_back(name);
  EXPECT_EQ(out.size(), names.size());
  return out;
}

// Each string becomes a non-NULL cell, the empty one included; NULL is written as `std::nullopt`,
// as in the NULL test below.
std::vector<Cell> cells(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

TEST(QueryGetAllCardNamesTest, ReturnsEveryNameInServerOrder) {
  // The explicit length 3 keeps the NUL and the "b" after it; built from the literal alone, the
  // string would end at "a". "Zur" occurs twice to show that duplicates are kept.
  const std::vector<std::string> names = {"Zur",       "", "Ætherling", "Zur", std::string("a\0b", 3),
                                          "Time\nWalk"};
  ServerScript script;
  script.cardQuery.result = NameResult(cells(names));
  ScriptedClient scripted = StartScriptedClient(script);
  ASSERT_TRUE(scripted.handle);
  auto [cardNames, status] = operations::GetAllCardNames(*scripted.handle);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(asVector(cardNames), names);
  // The connection is back in the pool once the rows have been read.
  EXPECT_EQ(scripted.handle->pool().idleCount(), 1u);
}

TEST(QueryGetAllCardNamesTest, SendsOneQueryCommandWithTheExactBytes) {
  ScriptedClient scripted = StartScriptedClient(ServerScript{});
  ASSERT_TRUE(scripted.handle);
  auto [cardNames, status] = operations::GetAllCardNames(*scripted.handle);
  ASSERT_TRUE(status.ok()) << status.error().text();
  ConnectionRecord record = scripted.server->Connection(0);
  std::vector<ClientPacket> queries;
  for (const ClientPacket& packet : record.packets) {
    // The first payload byte is the command, and 0x03 is a text query.
    if (!packet.payload.empty() && packet.payload[0] == '\x03') queries.push_back(packet);
  }
  ASSERT_EQ(queries.size(), 1u);
  // Packet numbering starts again at 0 with each command.
  EXPECT_EQ(queries[0].sequence, 0);
  EXPECT_EQ(queries[0].payload, std::string("\x03SELECT Name FROM CardPrinting;"));
  // One command byte plus the 30 characters of the statement.
  EXPECT_EQ(queries[0].payload.size(), 31u);
  // The ping, then the query on the same idle connection: nothing prepared, nothing in between.
  ASSERT_GE(record.packets.size(), 2u);
  EXPECT_EQ(record.packets.back().payload, queries[0].payload);
  EXPECT_EQ(record.packets[record.packets.size() - 2].payload, "\x0E");
  // The protocol's commands to prepare, execute and close a statement.
  for (uint8_t command : {0x16, 0x17, 0x19}) EXPECT_FALSE(record.Received(command)) << int(command);
  EXPECT_EQ(scripted.server->ConnectionCount(), 1u);
}

TEST(QueryGetAllCardNamesTest, NullInTheThirdRowReturnsTheNamesBeforeItAndDrainsTheRest) {
  ServerScript script;
  script.cardQuery.result = NameResult(
      {std::string("one"), std::string("two"), std::nullopt, std::string("four"), std::string("five")});
  ScriptedClient scripted = StartScriptedClient(script);
  ASSERT_TRUE(scripted.handle);
  // The second round proves the draining: with "four" and "five" left unread on the connection,
  // the next query would meet them instead of its own reply. The connection count of 1 after the
  // loop shows that the failed round's connection was used again rather than replaced.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto [cardNames, status] = operations::GetAllCardNames(*scripted.handle);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(),
              R"(sql: Scan error on column index 0, name "Name": converting NULL to string is unsupported)");
    EXPECT_EQ(asVector(cardNames), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(scripted.handle->pool().idleCount(), 1u);
  }
  EXPECT_EQ(scripted.server->ConnectionCount(), 1u);
}

struct ReadFailureCase {
  const char* name;
  // Applied after the 200 numbered names are in place, so a case states only how the reply goes
  // wrong.
  std::function<void(ServerScript&)> script;
  size_t namesBefore;
  std::string text;
  bool logged;  // a diagnostic line with the underlying error came first
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class QueryReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(QueryReadFailureTest, ReturnsTheNamesSoFarWithTheError) {
  const ReadFailureCase& c = GetParam();
  ServerScript script;
  script.cardQuery.result = NameResult(NumberedNames(200));
  c.script(script);
  ScriptedClient scripted = StartScriptedClient(script);
  ASSERT_TRUE(scripted.handle);
  auto [cardNames, status] = operations::GetAllCardNames(*scripted.handle);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), c.text);
  EXPECT_EQ(cardNames.size(), c.namesBefore);
  // An empty list has no first element to dereference.
  if (c.namesBefore > 0) {
    EXPECT_EQ(*cardNames.begin(), "Card 0");
  }
  // Checks both directions: a logged case needs at least one line, the others must leave none,
  // connecting and pinging included.
  EXPECT_EQ(scripted.log->messages().empty(), !c.logged)
      << ::testing::PrintToString(scripted.log->messages());
}

// Rows count from 0: an error in place of row 10 leaves rows 0 to 9, ten names, and a wrong
// sequence number at row 1 leaves one. Only the dropped connection is logged, because its returned
// text, "invalid connection", does not tell the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"dropped after 100 of 200", [](ServerScript& s) { s.cardQuery.dropAfterRows = 100; },
                        100, "invalid connection", true},
        ReadFailureCase{"ERR in place of row 10", [](ServerScript& s) { s.cardQuery.errorAtRow = 10; }, 10,
                        "Error 1317 (70100): Query execution was interrupted", false},
        ReadFailureCase{"out of sequence", [](ServerScript& s) { s.cardQuery.wrongSequenceAtRow = 1; }, 1,
                        "commands out of sync. Did you run multiple statements at once?", false},
        ReadFailureCase{
            "missing table",
            [](ServerScript& s) {
              // Replaces the head of the result, so the query fails before any row and the list
              // stays empty.
              s.cardQuery.headError = ErrPacket{1146, "42S02", "Table 'cards.CardPrinting' doesn't exist"};
            },
            0, "Error 1146 (42S02): Table 'cards.CardPrinting' doesn't exist", false}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
