// The throwaway Galera clusters that tests/support/galera_fixture starts for the tests labelled
// "cluster". A test finds its cluster through $CARDROLL_GALERA_DIR/cluster.env.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cardroll::testing {

struct GaleraNode {
  int number = 0;  // 1 founded the cluster
  int port = 0;
  std::string socket;
  pid_t pid = 0;

  std::string tcpAddress() const { return "127.0.0.1:" + std::to_string(port); }
};

struct GaleraCluster {
  std::vector<GaleraNode> nodes;

  const GaleraNode& node(int number) const { return nodes.at(static_cast<size_t>(number - 1)); }
};

// The running cluster. Throws (failing the test with the reason) when it is absent, for instance
// when a test binary runs outside CTest.
const GaleraCluster& Galera();

// The cluster stopped and started afresh from $CARDROLL_GALERA_SEED by $CARDROLL_GALERA_FIXTURE, for
// a test that needs whole what an earlier run of a test broke. Throws when the start fails.
const GaleraCluster& RestartGalera();

// Runs `sql` as root on the node over its socket with the mariadb command-line client and returns
// its raw output without column names: one line per row, tabs between values. Throws with the
// client's message when the statements fail.
std::string RunSqlOn(const GaleraNode& node, const std::string& sql, const std::string& database = "");

// A status variable of the node, e.g. "wsrep_cluster_status"; empty when the node does not answer.
std::string StatusOf(const GaleraNode& node, const std::string& name);

// config.json for the cluster's reading account on `node` over TCP, with `extra` members (JSON
// text such as `"Params":{...}`) appended when given.
std::string GaleraConfig(const GaleraNode& node, const std::string& database, const std::string& extra = "");

}  // namespace cardroll::testing
