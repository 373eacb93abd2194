// The commands' exchanges driven from byte vectors, as the login's are: what each sends, what it
// awaits after each packet, and where it ends. The faults of the bytes on a stream are the
// command fault table's; here only what the exchanges decide themselves.
#include "mysql/client/command_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_names.h"
#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql {
namespace {

using protocol::testing::Hex;
using protocol::testing::Packet;
using protocol::testing::Raw;

std::string column() {
  return Raw(
      "\x03"
      "def\x05"
      "cards\x0c"
      "CardPrinting\x0c"
      "CardPrinting\x04"
      "Name\x04"
      "Name"
      "\x0c\x2d\x00\xfc\x03\x00\x00\xfd\x00\x00\x00\x00\x00");
}
std::string eof(uint16_t status = 2) { return Raw("\xfe\x00\x00") + static_cast<char>(status) + Raw("\x00"); }
std::string ok(uint16_t status = 2) {
  return Raw("\x00\x00\x00") + static_cast<char>(status) + Raw("\x00\x00\x00");
}
std::string err() { return Raw("\xff\x51\x04#HY000Unknown error"); }

// Plays the server's packets into an exchange; each step as "send <hex>", "read <awaited>" or
// "done", and the failure's text last. The packets' bytes live in `kept` when given, for the views
// a row leaves (the channel keeps them until the next read).
template <typename Exchange>
std::vector<std::string> play(Exchange& exchange, const std::vector<std::string>& server,
                              std::vector<std::vector<uint8_t>>* kept = nullptr) {
  std::vector<std::string> steps;
  size_t next = 0;
  Result<CommandStep> step = exchange.Start();
  for (int bound = 0; step.ok() && bound < 32; ++bound) {
    if (step->kind == CommandStep::Kind::kDone) {
      steps.push_back("done");
      return steps;
    }
    if (step->kind == CommandStep::Kind::kSend) {
      steps.push_back("send " + Hex(std::string(step->packet)) +
                      (step->startsCommand ? " as a command" : ""));
      step = exchange.Continue(Status());
      continue;
    }
    steps.push_back("read " + std::string(AwaitedName(exchange.awaited())));
    if (next == server.size()) return steps;
    std::vector<uint8_t> packet = Packet(server[next++]);
    step = exchange.Receive(Result<protocol::Bytes>(protocol::Bytes(packet)));
    if (kept != nullptr) kept->push_back(std::move(packet));
  }
  steps.push_back(step.ok() ? "no end" : step.error().text());
  return steps;
}

TEST(CommandExchangeTest, PingSendsItsCommandAndAwaitsTheOk) {
  PingExchange ping;
  EXPECT_EQ(play(ping, {ok()}), (std::vector<std::string>{"send 0e as a command", "read the OK", "done"}));
  PingExchange refused;
  EXPECT_EQ(play(refused, {err()}), (std::vector<std::string>{"send 0e as a command", "read the OK",
                                                              "Error 1105 (HY000): Unknown error"}));
}

TEST(CommandExchangeTest, QueryReadsItsHead) {
  QueryExchange query("SELECT 1", false);
  EXPECT_EQ(play(query, {Raw("\x01"), column(), eof()}),
            (std::vector<std::string>{"send " + Hex(Raw("\x03") + "SELECT 1") + " as a command",
                                      "read the result head", "read the result head", "read the result head",
                                      "done"}));
  EXPECT_EQ(query.TakeHead().columns.size(), 1u);
}

// No file is sent: an empty packet in the request's sequence, the answer read and dropped.
TEST(CommandExchangeTest, QueryRefusesALocalFile) {
  QueryExchange query("SELECT 1", false);
  EXPECT_EQ(play(query, {Raw("\xfb") + "/etc/passwd", ok()}),
            (std::vector<std::string>{"send " + Hex(Raw("\x03") + "SELECT 1") + " as a command",
                                      "read the result head", "send ", "read the answer to the refused file",
                                      "local file '/etc/passwd' is not registered"}));
}

// One row loop: the cursor stops at each row, the drain throws them away up to the end of the
// last result set, the single value takes the one row's.
TEST(CommandExchangeTest, RowsEachDiscardedOrSingle) {
  ResultHead head;
  head.columns.resize(1);
  std::vector<std::string> twoResults = {Raw("\x01"
                                             "a"),
                                         eof(0x000A),
                                         Raw("\x01"),
                                         column(),
                                         eof(),
                                         Raw("\x01"
                                             "b"),
                                         eof()};

  RowsExchange cursor(head, RowsExchange::Use::kEachRow, false);
  std::vector<std::vector<uint8_t>> kept;
  EXPECT_EQ(play(cursor, twoResults, &kept), (std::vector<std::string>{"read a row", "done"}));
  EXPECT_TRUE(cursor.onRow());
  EXPECT_EQ(cursor.fields()[0].text, "a");

  RowsExchange drain(head, RowsExchange::Use::kDiscard, false);
  EXPECT_EQ(
      play(drain, twoResults),
      (std::vector<std::string>{"read a row", "read a row", "read the result head", "read the result head",
                                "read the result head", "read a row", "read a row", "done"}));
  EXPECT_TRUE(drain.finished());

  RowsExchange single(head, RowsExchange::Use::kSingleValue, false, "SELECT 1");
  EXPECT_EQ(
      play(single, twoResults),
      (std::vector<std::string>{"read a row", "read a row", "read the result head", "read the result head",
                                "read the result head", "read a row", "read a row", "done"}));
  ASSERT_TRUE(single.value().has_value());
  EXPECT_EQ(*single.value(), "a");
}

// An ERR in place of a row ends the result; a row that cannot be parsed leaves the rest readable.
TEST(CommandExchangeTest, RowFailuresSayWhetherTheResultIsOver) {
  ResultHead head;
  head.columns.resize(1);
  RowsExchange refused(head, RowsExchange::Use::kEachRow, false);
  EXPECT_EQ(play(refused, {err()}),
            (std::vector<std::string>{"read a row", "Error 1105 (HY000): Unknown error"}));
  EXPECT_TRUE(refused.finished());

  RowsExchange garbled(head, RowsExchange::Use::kEachRow, false);
  EXPECT_EQ(play(garbled, {Raw("\x05"
                               "ab")}),
            (std::vector<std::string>{"read a row", "malformed packet"}));
  EXPECT_FALSE(garbled.finished());
  garbled.DiscardRest();
  EXPECT_EQ(play(garbled, {Raw("\x01"
                               "c"),
                           eof()}),
            (std::vector<std::string>{"read a row", "read a row", "done"}));
  EXPECT_TRUE(garbled.finished());
}

// A head that was an OK has no rows: only the result sets its status announces.
TEST(CommandExchangeTest, RowsAfterAnOkHead) {
  ResultHead done;
  done.status = 2;
  RowsExchange nothing(done, RowsExchange::Use::kDiscard, false);
  EXPECT_EQ(play(nothing, {}), (std::vector<std::string>{"done"}));
  ResultHead more;
  more.status = 0x000A;
  RowsExchange further(more, RowsExchange::Use::kDiscard, false);
  EXPECT_EQ(play(further, {ok()}), (std::vector<std::string>{"read the result head", "done"}));
}

// A driver out of turn gets an error instead of a step it did not ask for.
TEST(CommandExchangeTest, OutcomesOutOfTurnAreRefused) {
  PingExchange ping;
  ASSERT_TRUE(ping.Start().ok());
  std::vector<uint8_t> packet = Packet(ok());
  EXPECT_FALSE(ping.Receive(Result<protocol::Bytes>(protocol::Bytes(packet))).ok()) << "before the write";
  ASSERT_TRUE(ping.Continue(Status()).ok());
  EXPECT_FALSE(ping.Continue(Status()).ok()) << "a second write";
}

}  // namespace
}  // namespace mysql
