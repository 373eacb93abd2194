// The query operation of the handle and its result cursor, against the scripted server: how the
// rows stream in, how each way of failing while reading them ends the iteration and what it does
// to the connection, how a connection is lent and when the query is sent again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/base/log.h"
#include "mysql/client/database_handle.h"
#include "tests/support/client_helpers.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::Cell;
using cardroll::testing::Connections;
using cardroll::testing::ErrPacket;
using cardroll::testing::NameResult;
using cardroll::testing::NumberedNames;
using cardroll::testing::Row;
using cardroll::testing::ScriptedClient;
using cardroll::testing::ServerScript;
using cardroll::testing::StartScriptedClient;
using cardroll::testing::TestServer;

// Each test here sends this one statement, and the scripts describe the server's answer to it in
// their cardQuery part.
constexpr std::string_view kCardQuery = "SELECT Name FROM CardPrinting;";

// Advances to the end and collects every value read into text.
std::vector<std::string> readAll(mysql::ResultRows& rows) {
  // The loop stops both at the end of the result and on a failure, so the caller has to look at
  // Err() to tell a short list from a complete one.
  std::vector<std::string> names;
  std::string_view name;
  while (rows.Next()) {
    mysql::Status scanned = rows.ScanText(name);
    // A refused scan is recorded as a test failure but does not stop the loop, so the text left in
    // name from the row before would be listed again.
    EXPECT_TRUE(scanned.ok()) << scanned.error().text();
    // The view is turned into an owned string before the next advance, so the list does not depend
    // on how long the bytes of a row live.
    names.emplace_back(name);
  }
  return names;
}

// --- Failures while the rows are read ---------------------------------------------------------

struct RowFailureCase {
  const char* name;
  // Edits a script that already answers with ten names, so a case sets just what differs from a
  // sound result.
  std::function<void(ServerScript&)> script;
  std::string params;
  // Rows delivered before the failure. As the script counts rows from 0, this equals the index of
  // the failing row: errorAtRow = 5 means that rows 0 to 4 arrive, which is 5.
  size_t rowsBefore;
  // Compared with the whole text of Err(), not with a part of it.
  std::string error;
  std::optional<std::string> diagnostic;  // nullopt: no diagnostic line at all
  bool connectionKept;                    // back among the idle connections after the failure
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RowFailureCase& c, std::ostream* os) { *os << c.name; }

ServerScript namesScript(size_t count) {
  ServerScript script;
  script.cardQuery.result = NameResult(NumberedNames(count));
  return script;
}

// Gives the single column another protocol type while its values stay text, so the client has to
// convert them. The types used below are 3 for INT, 8 for BIGINT and 12 for DATETIME.
void typedColumn(ServerScript& script, uint8_t type, std::vector<Cell> values) {
  script.cardQuery.result = NameResult(std::move(values));
  // Has to follow the assignment above, which replaces the whole result together with its columns.
  script.cardQuery.result.columns[0].type = type;
}

class QueryRowFailureTest : public ::testing::TestWithParam<RowFailureCase> {};

// Drives one failure through the cursor: the query starts well, the rows before the fault come
// out, Err() then holds the error, and the pool shows after Close whether the connection survived.
TEST_P(QueryRowFailureTest, EndsTheIterationWithTheErrorAfterTheRowsBeforeIt) {
  const RowFailureCase& c = GetParam();
  ServerScript script = namesScript(10);
  c.script(script);
  ScriptedClient client = StartScriptedClient(script, c.params);
  ASSERT_TRUE(client.handle);

  // A sound connection is drained and reused, so the second run fails the same way on it.
  for (int run = 0; run < (c.connectionKept ? 2 : 1); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto rows = client.handle->Query(kCardQuery);
    // The query succeeds even when row 0 is the one that fails. The head of the result was sound,
    // so the fault shows up in the iteration and not here.
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // readAll expects each scan to succeed, so a value that cannot be converted has to end the
    // iteration in Next() and not surface as a scan error.
    EXPECT_EQ(readAll(*rows).size(), c.rowsBefore);
    ASSERT_TRUE(rows->Err().has_value());
    EXPECT_EQ(rows->Err()->text(), c.error);
    // A failed iteration stays ended: another advance does not skip the bad row and carry on with
    // those after it.
    EXPECT_FALSE(rows->Next());
    // Close reports success although the iteration failed; the failure is found in Err() alone.
    EXPECT_TRUE(rows->Close().ok());
    // Checked after Close, once the cursor has given up its connection: a kept one is idle in the
    // pool again, a broken one is gone.
    EXPECT_EQ(client.handle->pool().idleCount(), c.connectionKept ? 1u : 0u);
  }
  // For a kept connection this covers both runs, so the second did not open a new one. For a
  // broken one it shows that a failure among the rows does not make the client send the query
  // again.
  EXPECT_EQ(client.server->ConnectionCount(), 1u);
  if (c.diagnostic) {
    EXPECT_TRUE(client.log->CountContaining(*c.diagnostic) > 0)
        << ::testing::PrintToString(client.log->messages());
  } else {
    EXPECT_TRUE(client.log->messages().empty()) << ::testing::PrintToString(client.log->messages());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryRowFailureTest,
    ::testing::Values(
        RowFailureCase{"dropped after 100 of 200 rows",
                       [](ServerScript& s) {
                         // The default ten rows would end before the drop, so the result is made
                         // longer first.
                         s.cardQuery.result = NameResult(NumberedNames(200));
                         s.cardQuery.dropAfterRows = 100;
                       },
                       "", 100, "invalid connection", "unexpected EOF", false},
        RowFailureCase{"stalled past the read timeout",
                       [](ServerScript& s) { s.cardQuery.stallAfterRows = 4; }, "?readTimeout=1s", 4,
                       "invalid connection", "timeout", false},
        RowFailureCase{"ERR in place of a row", [](ServerScript& s) { s.cardQuery.errorAtRow = 5; }, "", 5,
                       "Error 1317 (70100): Query execution was interrupted", std::nullopt, true},
        RowFailureCase{"ERR without SQL state in place of a row",
                       [](ServerScript& s) {
                         // Row 0 puts the error straight after the result head, so the cursor
                         // delivers nothing and still reports the error through Err().
                         s.cardQuery.errorAtRow = 0;
                         // With an empty SQL state the error text has no parentheses: "Error 1028:
                         // Sort aborted", where the case before has "Error 1317 (70100): ...".
                         s.cardQuery.rowError = ErrPacket{1028, "", "Sort aborted"};
                       },
                       "", 0, "Error 1028: Sort aborted", std::nullopt, true},
        RowFailureCase{"read-only ERR in place of a row with rejectReadOnly",
                       [](ServerScript& s) {
                         // Two rows have already reached the caller when the read-only error
                         // comes. The connection is given up, but the query is not repeated,
                         // unlike a read-only error in the result head, which leads to three
                         // attempts.
                         s.cardQuery.errorAtRow = 2;
                         s.cardQuery.rowError = ErrPacket{1290, "HY000", "read only"};
                       },
                       "?rejectReadOnly=true", 2, "driver: bad connection", std::nullopt, false},
        RowFailureCase{"read-only ERR in place of a row without rejectReadOnly",
                       [](ServerScript& s) {
                         s.cardQuery.errorAtRow = 2;
                         // Without rejectReadOnly this code is an ordinary server error: it is
                         // reported with its number and state, and the connection goes back to the
                         // pool.
                         s.cardQuery.rowError = ErrPacket{1792, "25006", "read only transaction"};
                       },
                       "", 2, "Error 1792 (25006): read only transaction", std::nullopt, true},
        RowFailureCase{"sequence number above the expected one",
                       [](ServerScript& s) {
                         // Rows 0 to 2 carry the right numbers, so three rows are delivered before
                         // the mismatch at row 3.
                         s.cardQuery.wrongSequenceAtRow = 3;
                         s.cardQuery.sequenceOffset = 1;
                       },
                       "", 3, "commands out of sync. Did you run multiple statements at once?", std::nullopt,
                       false},
        RowFailureCase{"sequence number below the expected one",
                       [](ServerScript& s) {
                         s.cardQuery.wrongSequenceAtRow = 3;
                         // The direction of the mismatch decides the text: a number below the
                         // expected one gives "You can't run this command now", one above it asks
                         // about multiple statements.
                         s.cardQuery.sequenceOffset = -1;
                       },
                       "", 3, "commands out of sync. You can't run this command now", std::nullopt, false},
        RowFailureCase{"row with two values for one column",
                       [](ServerScript& s) {
                         // The result describes one column, so the second value is left over in
                         // row 2. The packet itself is complete, and the connection is expected to
                         // remain usable for the second run.
                         s.cardQuery.result.rows[2] = Row{std::string("a"), std::string("b")};
                       },
                       "", 2, "malformed packet", std::nullopt, true},
        RowFailureCase{"unreadable INT in row 2",
                       [](ServerScript& s) {
                         // The case name counts rows from one: "12x" is at index 1, so one row is
                         // delivered. The valid "3" behind it is left for the drain.
                         typedColumn(s, 3, {std::string("1"), std::string("12x"), std::string("3")});
                       },
                       "", 1, "converting \"12x\" to int64: invalid syntax", std::nullopt, true},
        RowFailureCase{
            "BIGINT beyond the signed range",
            [](ServerScript& s) {
              // The first value is 2^63 - 1, the largest int64, and has to be delivered. The
              // second is larger by one and has to be refused, not wrapped to a negative number.
              typedColumn(s, 8, {std::string("9223372036854775807"), std::string("9223372036854775808")});
            },
            "", 1, "converting \"9223372036854775808\" to int64: value out of range", std::nullopt, true},
        RowFailureCase{"unreadable DATETIME in row 2 with parseTime",
                       [](ServerScript& s) {
                         // Month 13 makes the second value unreadable as a date. The valid third
                         // value is not delivered, since the iteration has ended by then.
                         typedColumn(s, 12,
                                     {std::string("2024-03-05 06:07:08"), std::string("2024-13-05 06:07:08"),
                                      std::string("2024-03-06 00:00:00")});
                       },
                       "?parseTime=true", 1,
                       "parsing time \"2024-13-05 06:07:08\" as DATETIME: month out of range", std::nullopt,
                       true}),
    cardroll::testing::NameAfterCase());

// The client reads one row packet per advance: rows that have arrived are delivered even though the
// server then stops, and the first one is there long before the read timeout runs out (which takes
// milliseconds; the rest of the timeout is room for a loaded machine).
TEST(QueryCursorTest, DeliversEachRowBeforeTheRestHasArrived) {
  ServerScript script = namesScript(1000);
  // Of the 1000 rows announced by the script 7 are sent, and the connection stays open without
  // further data. A client that gathered the whole result first would deliver none of them.
  script.cardQuery.stallAfterRows = 7;
  ScriptedClient client = StartScriptedClient(script, "?readTimeout=2s");
  ASSERT_TRUE(client.handle);
  // Taken after the client has been started, so that setting it up does not count towards the
  // limits below.
  auto started = std::chrono::steady_clock::now();
  auto rows = client.handle->Query(kCardQuery);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_TRUE(rows->Next());
  // The limit lies under the 2 s read timeout, so a first row that came out only after the timeout
  // had ended the read would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // Starts at 1 for the row that the check above has already taken.
  size_t count = 1;
  while (rows->Next()) ++count;
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(count, 7u);
  // The 2 s timeout less 50 ms of tolerance: the loop has to end by waiting the timeout out, not
  // by an earlier error. The upper limit below is wide and just catches a read that hangs.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1950));
  EXPECT_LT(elapsed, std::chrono::seconds(12));
  ASSERT_TRUE(rows->Err().has_value());
  EXPECT_EQ(rows->Err()->text(), "invalid connection");
}

// --- Ending a result early, and what follows it ------------------------------------------------

TEST(QueryCursorTest, NullIsRefusedByReadIntoTextAndCloseDrainsTheRest) {
  // The option changes the column name in the scan error, which gains the table name as a prefix;
  // the rest of the test has to hold either way.
  for (bool withAlias : {false, true}) {
    SCOPED_TRACE(withAlias ? "columnsWithAlias" : "plain");
    ServerScript script;
    script.cardQuery.result =
        NameResult({std::string("a"), std::string("b"), std::nullopt, std::string("d"), std::string("e")});
    ScriptedClient client = StartScriptedClient(script, withAlias ? "?columnsWithAlias=true" : "");
    ASSERT_TRUE(client.handle);
    auto rows = client.handle->Query(kCardQuery);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // A recognisable start value, so that a scan which reports success without writing would be
    // noticed.
    std::string_view name = "before";
    for (const char* expected : {"a", "b"}) {
      ASSERT_TRUE(rows->Next());
      ASSERT_TRUE(rows->ScanText(name).ok());
      EXPECT_EQ(name, expected);
    }
    // Advancing onto the NULL row succeeds. The refusal comes from reading it into text, so it
    // belongs to the scan and not to the iteration.
    ASSERT_TRUE(rows->Next());
    mysql::Status scanned = rows->ScanText(name);
    ASSERT_FALSE(scanned.ok());
    EXPECT_EQ(scanned.error().text(), std::string("sql: Scan error on column index 0, name ") +
                                          (withAlias ? "\"CardPrinting.Name\"" : "\"Name\"") +
                                          ": converting NULL to string is unsupported");
    EXPECT_EQ(name, "b");  // left unchanged
    // The rows "d" and "e" are still unread at this point, and Close has to take them off the
    // connection before it can be lent again.
    EXPECT_TRUE(rows->Close().ok());
    EXPECT_EQ(client.handle->pool().idleCount(), 1u);

    // The rows after the NULL were read off the connection, so the next query starts clean on it.
    auto again = client.handle->Query(kCardQuery);
    ASSERT_TRUE(again.ok()) << again.error().text();
    ASSERT_TRUE(again->Next());
    ASSERT_TRUE(again->ScanText(name).ok());
    // name still held "b" from the first result, so "a" proves that the new result was read from
    // its first row.
    EXPECT_EQ(name, "a");
    EXPECT_TRUE(again->Close().ok());
    // Closing before the end is not a failure, so Err() stays empty although four rows were not
    // visited.
    EXPECT_EQ(again->Err(), std::nullopt);
    EXPECT_EQ(client.server->ConnectionCount(), 1u);
    // Connection 0 received both queries, which rules out a second connection having served the
    // repeat.
    EXPECT_EQ(client.CardQueriesOn(0), 2u);
  }
}

// Closes a cursor after 1 of 500 rows and checks that the other 499 neither come out of it
// afterwards nor leak into the next result on the same connection.
TEST(QueryCursorTest, CloseBeforeTheEndReadsTheRestAndKeepsTheConnection) {
  ScriptedClient client = StartScriptedClient(namesScript(500));
  ASSERT_TRUE(client.handle);
  {
    auto rows = client.handle->Query(kCardQuery);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_TRUE(rows->Next());
    EXPECT_TRUE(rows->Close().ok());
    // Once closed, the cursor delivers nothing more, although most of the rows were not visited.
    EXPECT_FALSE(rows->Next());
    EXPECT_TRUE(rows->Close().ok());  // closing twice does nothing
  }
  auto rows = client.handle->Query(kCardQuery);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  // Exactly 500: rows left over from the first result would raise the count or break the second
  // query.
  EXPECT_EQ(readAll(*rows).size(), 500u);
  EXPECT_EQ(rows->Err(), std::nullopt);
  EXPECT_EQ(client.server->ConnectionCount(), 1u);
}

// A result may be followed by more result sets in the same answer. The cursor shows the first one
// only, but the others have to be read off before the connection can carry another query.
TEST(QueryCursorTest, FurtherResultSetsAreDrainedAndTheConnectionReused) {
  ServerScript script;
  script.cardQuery.result = NameResult({std::string("first"), std::string("second")});
  script.cardQuery.moreResults = {NameResult({std::string("hidden")}),
                                  NameResult({std::string("also hidden")})};
  ScriptedClient client = StartScriptedClient(script);
  ASSERT_TRUE(client.handle);
  // The second run is the real check: had "hidden" stayed on the connection, it would be met in
  // place of the head of the new result.
  for (int run = 0; run < 2; ++run) {
    auto rows = client.handle->Query(kCardQuery);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(readAll(*rows), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(rows->Err(), std::nullopt);
    EXPECT_TRUE(rows->Close().ok());
    // Back in the pool after each run, not just at the end.
    EXPECT_EQ(client.handle->pool().idleCount(), 1u);
  }
  EXPECT_EQ(client.server->ConnectionCount(), 1u);
  EXPECT_EQ(client.CardQueriesOn(0), 2u);
}

// --- The query fails: the result head ---------------------------------------------------------

struct HeadFailureCase {
  const char* name;
  std::function<void(ServerScript&)> script;
  std::string error;
  // A complete ERR packet ends the answer and leaves the connection usable. A column count that
  // does not match costs the connection.
  bool connectionKept;
};

void PrintTo(const HeadFailureCase& c, std::ostream* os) { *os << c.name; }

class QueryHeadFailureTest : public ::testing::TestWithParam<HeadFailureCase> {};

// Here Query itself returns the error, in contrast to failures among the rows, so there is no
// cursor to read or close.
TEST_P(QueryHeadFailureTest, FailsTheQuery) {
  const HeadFailureCase& c = GetParam();
  ServerScript script = namesScript(3);
  c.script(script);
  ScriptedClient client = StartScriptedClient(script);
  ASSERT_TRUE(client.handle);
  auto rows = client.handle->Query(kCardQuery);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), c.error);
  // Query has already settled what happens to the connection when it returns, as the caller has
  // nothing to close.
  EXPECT_EQ(client.handle->pool().idleCount(), c.connectionKept ? 1u : 0u);
  // The query went out once on this connection: none of these errors makes the client repeat it
  // there.
  EXPECT_EQ(client.CardQueriesOn(0), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryHeadFailureTest,
    ::testing::Values(
        HeadFailureCase{
            "missing table",
            [](ServerScript& s) {
              s.cardQuery.headError = ErrPacket{1146, "42S02", "Table 'cards.CardPrinting' doesn't exist"};
            },
            "Error 1146 (42S02): Table 'cards.CardPrinting' doesn't exist", true},
        HeadFailureCase{"fewer column definitions than announced",
                        [](ServerScript& s) { s.cardQuery.result.announcedColumnCount = 2; },
                        "column count mismatch: the result announced 2 columns and described 1", false},
        HeadFailureCase{"more column definitions than announced",
                        [](ServerScript& s) {
                          // Pins the announced count at 1, so that the column added next is
                          // described but not announced.
                          s.cardQuery.result.announcedColumnCount = 1;
                          s.cardQuery.result.columns.push_back(s.cardQuery.result.columns[0]);
                          // The rows are widened too, so they agree with the two described columns
                          // and the announcement is the one thing out of step.
                          for (Row& row : s.cardQuery.result.rows) row.push_back(std::string("x"));
                        },
                        "column count mismatch: the result announced 1 columns and described 2", false}),
    cardroll::testing::NameAfterCase());

// --- Local files are never sent ---------------------------------------------------------------

struct LocalFileCase {
  const char* name;
  std::string requested;
  std::string params;
  std::string error;
};

// Prints the request together with the parameters, for example x.csv?allowAllFiles=true, which
// tells apart the cases that ask for the same file.
void PrintTo(const LocalFileCase& c, std::ostream* os) { *os << c.requested << c.params; }

class QueryLocalFileTest : public ::testing::TestWithParam<LocalFileCase> {};

// The server answers the query by asking for a file of the client. The client has to reply with an
// empty packet, read the server's closing answer and fail the query, with the connection still in
// step.
TEST_P(QueryLocalFileTest, AnswersWithAnEmptyPacketAndFails) {
  const LocalFileCase& c = GetParam();
  ServerScript script;
  script.cardQuery.localFile = c.requested;
  ScriptedClient client = StartScriptedClient(script, c.params);
  ASSERT_TRUE(client.handle);
  auto rows = client.handle->Query(kCardQuery);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), c.error);

  // The server's answer to the empty packet was read, so the connection is ready for the next query.
  EXPECT_EQ(client.handle->pool().idleCount(), 1u);
  // Repeats the exchange on the same connection. Had the closing answer been left unread, this
  // query would take it for its own.
  EXPECT_FALSE(client.handle->Query(kCardQuery).ok());
  EXPECT_EQ(client.server->ConnectionCount(), 1u);
  const auto packets = client.server->Connection(0).packets;
  size_t queries = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // 0x03 is the protocol's query command. Taking a substring also copes with the empty packets
    // in the list, where indexing the first byte would not be valid.
    if (packets[i].payload.substr(0, 1) != "\x03") continue;
    ++queries;
    // Stops the test before the next element is read if the client sent nothing after the query.
    ASSERT_LT(i + 1, packets.size());
    EXPECT_EQ(packets[i + 1].payload, "");
    // Numbers run through one exchange: the query is 0, the server's file request 1 and the
    // client's reply 2.
    EXPECT_EQ(packets[i + 1].sequence, 2);
  }
  // Makes sure that the loop has checked both exchanges and did not pass for want of a query
  // packet.
  EXPECT_EQ(queries, 2u);
}

// Surrounding quotes are dropped from the name. "Reader::" counts as a prefix at the start or
// after a slash, so "/data/Reader::bar" names the reader bar while "my Reader::x" is a plain file
// name. allowAllFiles makes no difference to the outcome.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryLocalFileTest,
    ::testing::Values(LocalFileCase{"FileName", "x.csv", "", "local file 'x.csv' is not registered"},
                      LocalFileCase{"FileNameWithAllowAllFiles", "x.csv", "?allowAllFiles=true",
                                    "local file 'x.csv' is not registered"},
                      LocalFileCase{"QuotedPath", "\"/tmp/quoted.csv\"", "",
                                    "local file '/tmp/quoted.csv' is not registered"},
                      LocalFileCase{"ReaderPrefixNotAtTheStart", "my Reader::x", "",
                                    "local file 'my Reader::x' is not registered"},
                      LocalFileCase{"Reader", "Reader::foo", "", "reader 'foo' is not registered"},
                      LocalFileCase{"ReaderWithAllowAllFiles", "Reader::foo", "?allowAllFiles=true",
                                    "reader 'foo' is not registered"},
                      LocalFileCase{"ReaderPrefixAfterAPath", "/data/Reader::bar", "",
                                    "reader 'bar' is not registered"}),
    cardroll::testing::NameAfterCase());

// --- Lending a connection, and the attempts --------------------------------------------------

struct AttemptCase {
  const char* name;
  std::function<void(ServerScript&)> script;
  std::string params;
  std::string error;                      // empty: the query succeeds
  // The length is the expected number of connections as well: {0, 1} means two were opened and the
  // query reached just the second.
  std::vector<size_t> cardQueries;        // per connection, in order of acceptance
  std::optional<std::string> diagnostic;  // nullopt: no diagnostic line; "": some line
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

class QueryAttemptTest : public ::testing::TestWithParam<AttemptCase> {};

// Checks the outcome seen by the caller together with what each connection received, since a retry
// that succeeds looks the same to the caller as a query that worked at once.
TEST_P(QueryAttemptTest, LendsAndRetriesAsTheFailureAllows) {
  const AttemptCase& c = GetParam();
  ServerScript script = namesScript(3);
  c.script(script);
  ScriptedClient client = StartScriptedClient(script, c.params);
  ASSERT_TRUE(client.handle);
  // Whatever the script does to the idle connection has happened before the query.
  if (script.closeAfterPing.Includes(0)) {
    // Otherwise the query might go out before the close takes effect, and the counts per
    // connection would depend on timing.
    ASSERT_TRUE(client.server->WaitForIdle());
  }

  auto rows = client.handle->Query(kCardQuery);
  if (c.error.empty()) {
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(readAll(*rows).size(), 3u);
  } else {
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().text(), c.error);
  }
  // Asserted, not just expected, because the loop below uses the length of the list to index the
  // server's connections.
  ASSERT_EQ(client.server->ConnectionCount(), c.cardQueries.size());
  for (size_t i = 0; i < c.cardQueries.size(); ++i) {
    EXPECT_EQ(client.CardQueriesOn(i), c.cardQueries[i]) << "connection " << i;
  }
  if (!c.diagnostic) {
    EXPECT_TRUE(client.log->messages().empty()) << ::testing::PrintToString(client.log->messages());
  } else {
    EXPECT_TRUE(client.log->CountContaining(*c.diagnostic) > 0)
        << ::testing::PrintToString(client.log->messages());
    EXPECT_FALSE(client.log->messages().empty());
  }
}

// Closes connection 0 alone, so a replacement opened by the client stays up and can answer.
void closedAfterPing(ServerScript& s) { s.closeAfterPing = Connections::Only({0}); }

// The message is the same for each code, so the outcome can differ only through the code and the
// connection options. The code is captured by value because the returned function is run after
// this call has ended.
std::function<void(ServerScript&)> readOnlyAnswer(uint16_t code) {
  return [code](ServerScript& s) {
    s.cardQuery.headError = ErrPacket{code, "HY000", "The server is running with the --read-only option"};
  };
}

// A read-only error under rejectReadOnly is tried on three connections, once on each, before
// "driver: bad connection" is returned; 1146 under the same option is reported after one attempt.
// A closed idle connection is replaced when the liveness check finds it before the query is sent,
// but without the check the query fails and no second connection is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryAttemptTest,
    ::testing::Values(AttemptCase{"idle connection reused", [](ServerScript&) {}, "", "", {1}, std::nullopt},
                      AttemptCase{"liveness check finds the idle connection closed",
                                  closedAfterPing,
                                  "?checkConnLiveness=true",
                                  "",
                                  {0, 1},
                                  "closing bad idle connection: EOF"},
                      AttemptCase{"no liveness check: the query meets the closed connection",
                                  closedAfterPing,
                                  "?checkConnLiveness=false",
                                  "invalid connection",
                                  {0},
                                  ""},
                      AttemptCase{"error 1290 with rejectReadOnly",
                                  readOnlyAnswer(1290),
                                  "?rejectReadOnly=true",
                                  "driver: bad connection",
                                  {1, 1, 1},
                                  std::nullopt},
                      AttemptCase{"error 1792 with rejectReadOnly",
                                  readOnlyAnswer(1792),
                                  "?rejectReadOnly=true",
                                  "driver: bad connection",
                                  {1, 1, 1},
                                  std::nullopt},
                      AttemptCase{"error 1290 without rejectReadOnly",
                                  readOnlyAnswer(1290),
                                  "",
                                  "Error 1290 (HY000): The server is running with the --read-only option",
                                  {1},
                                  std::nullopt},
                      AttemptCase{"another error with rejectReadOnly",
                                  readOnlyAnswer(1146),
                                  "?rejectReadOnly=true",
                                  "Error 1146 (HY000): The server is running with the --read-only option",
                                  {1},
                                  std::nullopt}),
    cardroll::testing::NameAfterCase());

// Each connection refused as read-only is ended with the quit command, not merely dropped.
TEST(QueryAttemptsTest, ReadOnlyConnectionsAreEndedWithQuit) {
  ServerScript script = namesScript(2);
  // The call builds the edit and the second pair of parentheses applies it to the script.
  readOnlyAnswer(1290)(script);
  ScriptedClient client = StartScriptedClient(script, "?rejectReadOnly=true");
  ASSERT_TRUE(client.handle);
  EXPECT_FALSE(client.handle->Query(kCardQuery).ok());
  // None of the refused connections may return to the pool, where a later query would meet the
  // same read-only server.
  EXPECT_EQ(client.handle->pool().idleCount(), 0u);
  // The quit commands travel apart from the result of Query, so the server has to finish with its
  // connections before their packets are examined.
  ASSERT_TRUE(client.server->WaitForIdle());
  ASSERT_EQ(client.server->ConnectionCount(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // 0x01 is the protocol's quit command. A connection that was merely dropped would lack it.
    EXPECT_TRUE(client.server->Connection(i).Received(0x01)) << "connection " << i;
  }
}

}  // namespace
