// The head of a result from its packets alone: what completes it, and which faults leave the
// connection unusable.
#include "mysql/client/result_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_names.h"
#include "tests/unit/mysql/protocol/byte_vectors.h"

namespace mysql {
namespace {

using protocol::testing::kNameColumn;
using protocol::testing::Packet;
using protocol::testing::Raw;
using Progress = ResultHeadReader::Progress;

// An end-of-file packet: header byte 0xFE, two bytes of warning count, then the status 0x0022, low
// byte first. The column cases that end with it still expect a head status of 0, so this status
// must not show up in ResultHead::status.
const std::string kEof = Raw("\xFE\x00\x00\x22\x00");
// The column count is a length-encoded integer, which takes a single byte for values below 251.
const std::string kOneColumn = Raw("\x01");
const std::string kTwoColumns = Raw("\x02");

// One sequence of packets and the outcome expected on its last one. The helpers and the local-file
// case fill the fields by position, so reordering them means changing those initializers too.
struct HeadCase {
  const char* name;
  std::vector<std::string> packets;  // the reader must finish or fail on the last one
  // Outcome: complete with `columns` (and `status` for an OK), the local-file request, or the error.
  Progress progress = Progress::kComplete;
  size_t columns = 0;
  uint16_t status = 0;
  // Compared only when `error` is not empty; in the other cases the value is a filler.
  ErrorKind errorKind = ErrorKind::kRefused;
  std::string error;  // empty: no error
};

// GoogleTest finds this by argument-dependent lookup and then shows the name of a failing case.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

HeadCase completes(const char* name, std::vector<std::string> packets, size_t columns, uint16_t status = 0) {
  return {name, std::move(packets), Progress::kComplete, columns, status, ErrorKind::kRefused, ""};
}
// The progress and the two zeros are fillers: the test returns after checking the error and never
// compares them.
HeadCase fails(const char* name, std::vector<std::string> packets, ErrorKind kind, std::string error) {
  return {name, std::move(packets), Progress::kComplete, 0, 0, kind, std::move(error)};
}

class ResultHeadReaderTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResultHeadReaderTest, ReadsThePacketsOfAHead) {
  const HeadCase& c = GetParam();
  // Each case starts with a fresh reader, because the reader carries its position in the head from
  // one packet to the next.
  ResultHeadReader reader(true);
  for (size_t i = 0; i < c.packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    std::vector<uint8_t> packet = Packet(c.packets[i]);
    Result<Progress> progress = reader.Receive(packet);
    bool last = i + 1 == c.packets.size();
    // Each packet before the last must ask for more. For two columns, packets 0 to 2 give
    // kNeedMore and only the EOF at index 3 completes the head, so finishing or failing early is
    // caught here.
    if (!last) {
      ASSERT_TRUE(progress.ok()) << progress.error().text();
      ASSERT_EQ(*progress, Progress::kNeedMore);
      continue;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(progress.ok());
      EXPECT_EQ(progress.error().text(), c.error);
      EXPECT_EQ(progress.error().kind(), c.errorKind);
      // After an error there is no head to take, so the checks below the loop must not run.
      return;
    }
    ASSERT_TRUE(progress.ok()) << progress.error().text();
    ASSERT_EQ(*progress, c.progress);
  }
  // A local-file request is a successful Receive, not an error. The refusal is fetched separately
  // and has to quote the file name that followed the 0xFB byte.
  if (c.progress == Progress::kLocalFileAsked) {
    EXPECT_EQ(reader.localFileRefusal().text(), "local file 'x.csv' is not registered");
    EXPECT_EQ(reader.localFileRefusal().kind(), ErrorKind::kRefused);
    return;
  }
  ResultHead head = reader.TakeHead();
  // The size must be asserted first, since the loop below checks nothing when the list is empty.
  ASSERT_EQ(head.columns.size(), c.columns);
  EXPECT_EQ(head.status, c.status);
  // The complete cases build every definition from kNameColumn, so one pair of expected values
  // fits all columns.
  for (const protocol::ColumnDefinition& column : head.columns) {
    EXPECT_EQ(column.name, "Name");
    EXPECT_EQ(column.table, "c");
  }
}

// Error numbers are sent low byte first: 7A 04 is 0x047A, or 1146, and 0A 05 is 0x050A, or 1290,
// which must map to kReadOnly instead of kServer. In the mismatch cases an EOF after one of two
// definitions reports "described 1", and a second definition where the EOF was due reports
// "described 2".
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultHeadReaderTest,
    ::testing::Values(
        completes("ok without columns", {Raw("\x00\x00\x00\x08\x00\x00\x00")}, 0, 0x0008),
        completes("one column", {kOneColumn, kNameColumn, kEof}, 1),
        completes("two columns", {kTwoColumns, kNameColumn, kNameColumn, kEof}, 2),
        HeadCase{"local file",
                 {Raw("\xFB"
                      "x.csv")},
                 Progress::kLocalFileAsked,
                 0,
                 0,
                 ErrorKind::kRefused,
                 ""},
        fails("server error", {Raw("\xFF\x7A\x04#42S02Table 'cards.CardPrinting' doesn't exist")},
              ErrorKind::kServer, "Error 1146 (42S02): Table 'cards.CardPrinting' doesn't exist"),
        fails("read-only server", {Raw("\xFF\x0A\x05#HY000read only")}, ErrorKind::kReadOnly,
              "Error 1290 (HY000): read only"),
        // Malformed, but the framing holds: the connection stays usable.
        fails("truncated ok", {Raw("\x00")}, ErrorKind::kMalformed, "malformed packet"),
        // The rest of the result can no longer be found.
        fails("empty first packet", {""}, ErrorKind::kProtocol, "malformed packet"),
        fails("truncated column count", {Raw("\xFC\x01")}, ErrorKind::kProtocol, "malformed packet"),
        fails("truncated column definition", {kOneColumn, kNameColumn.substr(0, 10)}, ErrorKind::kProtocol,
              "malformed packet"),
        fails("fewer definitions than announced", {kTwoColumns, kNameColumn, kEof}, ErrorKind::kProtocol,
              "column count mismatch: the result announced 2 columns and described 1"),
        fails("more definitions than announced", {kOneColumn, kNameColumn, kNameColumn}, ErrorKind::kProtocol,
              "column count mismatch: the result announced 1 columns and described 2")),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql
