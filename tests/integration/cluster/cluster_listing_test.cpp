// The listing against the nodes of one three-node Galera cluster: every node gives the same bytes,
// and a listing that asks for causal reads with wsrep_sync_wait sees what another node wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <random>
#include <string>

#include "tests/support/galera_fixture.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

ProgramResult listFrom(const GaleraNode& node, const std::string& database, const std::string& extra = "") {
  std::string dir = MakeTempDir();
  WriteConfig(dir, GaleraConfig(node, database, extra));
  RunOptions options;
  options.timeLimit = std::chrono::seconds(120);
  return RunCardroll(dir, options);
}

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ClusterListingTest, EveryNodeListsTheSameBytes) {
  const GaleraCluster& cluster = Galera();
  ASSERT_EQ(cluster.nodes.size(), 3u);
  std::string expected = RunSqlOn(cluster.node(1), "SELECT Name FROM CardPrinting", "cluster_cards");
  ASSERT_EQ(lineCount(expected), 100000u);
  for (const GaleraNode& node : cluster.nodes) {
    SCOPED_TRACE("node " + std::to_string(node.number));
    ProgramResult result = listFrom(node, "cluster_cards");
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expected)
        << "node " << node.number << " listed " << lineCount(result.out) << " lines, " << result.out.size()
        << " bytes; expected " << expected.size() << " bytes";
  }
}

struct SyncWaitCase {
  const char* label;
  const char* extra;        // config.json members beside the connection
  const char* sessionLine;  // the listing session's wsrep_sync_wait, last line of the listing
  bool seesTheWrite;        // sure to list the row that node 1 has just committed
};

void PrintTo(const SyncWaitCase& c, std::ostream* os) { *os << c.label; }

class ClusterSyncWaitTest : public ::testing::TestWithParam<SyncWaitCase> {};

// The view's last line is the session's own wsrep_sync_wait: it shows that the Params entry
// reached node 3 as a SET in the very session of the listing, and the case without it shows that
// nothing else sets it.
TEST_P(ClusterSyncWaitTest, ListsFromNodeThreeWhatNodeOneWrote) {
  const SyncWaitCase& c = GetParam();
  const GaleraCluster& cluster = Galera();
  std::string written = "Written on node 1 #" + std::to_string(std::random_device{}());
  RunSqlOn(cluster.node(1), "INSERT INTO Written (Name) VALUES ('" + written + "')", "cluster_sync");
  ProgramResult result = listFrom(cluster.node(3), "cluster_sync", c.extra);
  ASSERT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  EXPECT_EQ(result.err, "");
  std::string last = std::string(c.sessionLine) + "\n";
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << result.out;
  if (c.seesTheWrite) {
    // Other cases write rows of their own at the same time, so ours need not be the last.
    EXPECT_NE(("\n" + result.out).find("\n" + written + "\n"), std::string::npos) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Params, ClusterSyncWaitTest,
                         ::testing::Values(SyncWaitCase{"sync wait 1", R"("Params":{"wsrep_sync_wait":"1"})",
                                                        "wsrep_sync_wait=1", true},
                                           SyncWaitCase{"sync wait 3", R"("Params":{"wsrep_sync_wait":"3"})",
                                                        "wsrep_sync_wait=3", true},
                                           SyncWaitCase{"no Params", "", "wsrep_sync_wait=0", false}),
                         [](const ::testing::TestParamInfo<SyncWaitCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.label))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace cardroll::testing
