// Nodes of a Galera cluster lost under the listing: the node being read killed in the middle of a
// large listing, and a node left without a primary component. These tests kill nodes of a cluster
// of their own; CTest runs the second after the first, which kills node 1 only. The second can run
// again as it is; the first starts the cluster afresh when it finds node 1 gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/galera_fixture.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

constexpr const char kQuery[] = "SELECT Name FROM CardPrinting";

// "Generated Card 0000001\n" ... "Generated Card 5000000\n", without the protocol's framing.
constexpr size_t kLargeListingBytes = 5000000u * 23u;
// Far more than loopback socket buffers can hold between a stopped reader and the server.
constexpr size_t kUnsentMargin = 64u << 20;

void killNode(const GaleraNode& node) {
  if (!ProcessEnded(node.pid)) kill(node.pid, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return ProcessEnded(node.pid); }))
      << "node " << node.number << " outlived SIGKILL";
}

// A fatal report "YYYY/MM/DD HH:MM:SS <text>\n" as the last line, after nothing but the client's
// "[mysql] ..." diagnostic lines (the broken connection may be described there first).
void expectFatalReport(std::string_view err, std::string_view text) {
  ASSERT_FALSE(err.empty());
  ASSERT_EQ(err.back(), '\n') << err;
  size_t lastStart = err.rfind('\n', err.size() - 2);
  lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  std::string_view last = err.substr(lastStart);
  ASSERT_GT(last.size(), 20u) << err;
  EXPECT_TRUE(last[4] == '/' && last[7] == '/' && last[10] == ' ' && last[13] == ':') << err;
  EXPECT_EQ(last.substr(19), " " + std::string(text) + "\n") << err;
  std::istringstream before{std::string(err.substr(0, lastStart))};
  for (std::string line; std::getline(before, line);) {
    EXPECT_TRUE(line.starts_with("[mysql] ")) << line;
  }
}

struct Child {
  pid_t pid = -1;
  int status = 0;
};

// cardroll in `dir` with stdout and stderr into files there, not waited for.
Child startCardroll(const std::string& dir) {
  std::string binary = CardrollBinary();
  std::string out = dir + "/stdout", err = dir + "/stderr";
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    char* argv[] = {binary.data(), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
  }
  return child;
}

bool queryRunsOn(const GaleraNode& node) {
  std::string count =
      RunSqlOn(node,
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'cluster_reader' "
               "AND INFO LIKE '" +
                   std::string(kQuery) + "%'");
  return count != "0\n";
}

// The server is stopped while cardroll is stopped too, after it has read only the start of the
// rows: the rest can then never arrive, whatever the scheduler does.
TEST(ClusterNodeLossTest, NodeKilledInTheMiddleOfAListingPrintsNothing) {
  // Run again in a row (ctest --repeat), this test finds node 1 killed by its last run.
  const GaleraCluster& cluster = ProcessEnded(Galera().node(1).pid) ? RestartGalera() : Galera();
  const GaleraNode& node = cluster.node(1);
  ASSERT_FALSE(ProcessEnded(node.pid)) << "node 1 is gone before the test";
  std::string dir = MakeTempDir();
  WriteConfig(dir, GaleraConfig(node, "cluster_large"));
  Child child = startCardroll(dir);
  ASSERT_GT(child.pid, 0);
  bool running = WaitFor([&] { return queryRunsOn(node) || ProcessEnded(child.pid); });
  kill(child.pid, SIGSTOP);
  size_t received = BytesRead(child.pid);
  if (running && received + kUnsentMargin < kLargeListingBytes) killNode(node);
  kill(child.pid, SIGCONT);
  waitpid(child.pid, &child.status, 0);
  ASSERT_TRUE(running) << "the listing never showed in node 1's process list";
  ASSERT_LT(received + kUnsentMargin, kLargeListingBytes)
      << "cardroll had read " << received << " bytes already";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << "status " << child.status;
  EXPECT_EQ(ReadWholeFile(dir + "/stdout"), "");
  expectFatalReport(ReadWholeFile(dir + "/stderr"), "invalid connection");
}

// With nodes 1 and 2 gone without a goodbye, node 3 is one of three: no quorum, no primary
// component, and the server refuses the query.
TEST(ClusterNodeLossTest, NodeWithoutPrimaryComponentGivesTheServersError) {
  const GaleraCluster& cluster = Galera();
  killNode(cluster.node(1));
  killNode(cluster.node(2));
  const GaleraNode& survivor = cluster.node(3);
  ASSERT_TRUE(WaitFor([&] { return StatusOf(survivor, "wsrep_cluster_status") == "non-Primary"; }))
      << "node 3 reports " << StatusOf(survivor, "wsrep_cluster_status");
  std::string dir = MakeTempDir();
  WriteConfig(dir, GaleraConfig(survivor, "cluster_cards"));
  RunOptions options;
  options.timeLimit = std::chrono::seconds(120);
  ProgramResult result = RunCardroll(dir, options);
  EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
  EXPECT_EQ(result.out, "");
  expectFatalReport(result.err, "Error 1047 (08S01): WSREP has not yet prepared node for application use");
}

}  // namespace
}  // namespace cardroll::testing
