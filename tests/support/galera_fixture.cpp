/*
 * Gives tests access to a running Galera cluster, described by an environment file that is parsed
 * into nodes and cached for the process. Galera loads that description on first use, while
 * RestartGalera runs the fixture program and replaces it; one mutex guards both. The SQL helpers
 * start a command-line client for each call and reach a node through its socket. Node references
 * taken before a restart must be fetched again afterwards, because the node list is replaced.
 */
#include "tests/support/galera_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

std::map<std::string, std::string> readClusterEnv() {
  const char* dir = std::getenv("CARDROLL_GALERA_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error(
        "CARDROLL_GALERA_DIR is not set: run this test through ctest, which starts its Galera cluster");
  }
  std::string path = std::string(dir) + "/cluster.env";
  std::ifstream file(path);
  if (!file) {
    throw std::runtime_error("Galera cluster not running: " + path + " is missing (its start test failed)");
  }
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Splitting at the first equals sign leaves later ones in the value. Lines without one are
    // skipped, and a repeated key keeps its last value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// An empty value counts as missing, so a half-written entry is reported by its key.
std::string required(const std::map<std::string, std::string>& values, const std::string& key) {
  auto found = values.find(key);
  if (found == values.end() || found->second.empty()) {
    throw std::runtime_error("Galera cluster file lacks " + key);
  }
  return found->second;
}

GaleraCluster loadCluster() {
  auto values = readClusterEnv();
  GaleraCluster cluster;
  int count = std::stoi(required(values, "NODES"));
  // Nodes are numbered from 1 and appended in that order, which GaleraCluster::node relies on when
  // it subtracts 1. With NODES=2 the keys read are NODE1_PORT to NODE2_PID.
  for (int number = 1; number <= count; ++number) {
    std::string prefix = "NODE" + std::to_string(number) + "_";
    GaleraNode node;
    node.number = number;
    node.port = std::stoi(required(values, prefix + "PORT"));
    node.socket = required(values, prefix + "SOCKET");
    node.pid = static_cast<pid_t>(std::stol(required(values, prefix + "PID")));
    cluster.nodes.push_back(node);
  }
  return cluster;
}

// Reports failure through the result instead of throwing, so that RunSqlOn can raise an error
// where StatusOf returns an empty string. The client honours --no-defaults only as its first
// option. With -r values come out unescaped, so a line feed inside a value looks like the end of a
// row.
ProgramResult runClient(const GaleraNode& node, const std::string& sql, const std::string& database) {
  std::vector<std::string> argv = {"mariadb",
                                   "--no-defaults",
                                   "--protocol=socket",
                                   "--socket=" + node.socket,
                                   "--user=root",
                                   "--default-character-set=utf8mb4",
                                   "-N",
                                   "-B",
                                   "-r"};
  if (!database.empty()) argv.push_back("--database=" + database);
  RunOptions options;
  // The statements go in through standard input, so a script needs no shell quoting.
  options.input = sql;
  options.timeLimit = std::chrono::seconds(120);
  return RunProgram(argv, options);
}

}  // namespace

namespace {

// Guards loadedCluster, which Galera and RestartGalera share. It is not recursive, so neither may
// call the other while holding it.
std::mutex clusterMutex;
std::optional<GaleraCluster> loadedCluster;

std::string requiredVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run this test through ctest");
  }
  return value;
}

}  // namespace

const GaleraCluster& Galera() {
  std::lock_guard lock(clusterMutex);
  if (!loadedCluster)
    loadedCluster = loadCluster();  // a failure is not cached: each test that asks reports it
  return *loadedCluster;
}

const GaleraCluster& RestartGalera() {
  // Held for the whole restart, so a concurrent call of Galera waits, up to 600 seconds, instead
  // of returning the cluster being replaced.
  std::lock_guard lock(clusterMutex);
  RunOptions options = ReferenceClientOptions();
  options.timeLimit = std::chrono::seconds(600);
  ProgramResult result =
      RunProgram({requiredVariable("CARDROLL_GALERA_FIXTURE"), "start",
                  requiredVariable("CARDROLL_GALERA_DIR"), "3", requiredVariable("CARDROLL_GALERA_SEED")},
                 options);
  if (!result.ExitedWith(0)) {
    throw std::runtime_error("Galera cluster restart failed: " + result.Describe() + "\n" + result.err);
  }
  // Read again because the restarted nodes may have other process ids and ports.
  loadedCluster = loadCluster();
  return *loadedCluster;
}

std::string RunSqlOn(const GaleraNode& node, const std::string& sql, const std::string& database) {
  ProgramResult result = runClient(node, sql, database);
  if (!result.ExitedWith(0)) {
    throw std::runtime_error("mariadb on node " + std::to_string(node.number) + " (" + result.Describe() +
                             ") failed on:\n" + sql + "\n" + result.err);
  }
  return result.out;
}

std::string StatusOf(const GaleraNode& node, const std::string& name) {
  ProgramResult result = runClient(node, "SHOW STATUS LIKE '" + name + "'", "");
  // The client prints the name, a tab and the value: "wsrep_cluster_status\tPrimary\n" becomes
  // "Primary". A name the server does not know yields no row, hence no tab and an empty result.
  size_t tab = result.out.find('\t');
  if (!result.ExitedWith(0) || tab == std::string::npos) return "";
  std::string value = result.out.substr(tab + 1);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::string GaleraConfig(const GaleraNode& node, const std::string& database, const std::string& extra) {
  // The database and extra text are inserted without escaping, so both must already be valid
  // inside JSON. The comma is added here: extra is passed as "Params":{} without one.
  return R"({"User":"cluster_reader","Passwd":"cluster-secret","Net":"tcp","Addr":")" + node.tcpAddress() +
         R"(","DBName":")" + database + R"(","AllowNativePasswords":true)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace cardroll::testing
