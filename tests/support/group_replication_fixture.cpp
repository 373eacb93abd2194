/*
 * Gives tests access to a running replication group through two channels: small files in the
 * directory named by $CARDROLL_GROUP_DIR, and a fixture script run once for each command. Ports
 * come from group.env and are kept for the life of the process, while process ids and the skip
 * reason are read afresh on every call. Statements, stops and restores all go through runFixture,
 * which turns a non-zero exit into an exception. Tests should ask GroupSkipReason before Group,
 * since only the former tolerates an unset directory.
 */
#include "tests/support/group_replication_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

// An empty value counts as unset, so that no path or command is built from "".
std::string requiredVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) +
                             " is not set: run this test through ctest, which starts its group");
  }
  return value;
}

std::string groupDir() { return requiredVariable("CARDROLL_GROUP_DIR"); }

// A missing file and an empty first line both give "", which the callers take as "nothing known".
std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Splits at the first '=', so "A=b=c" gives A the value "b=c"; lines without one are passed over,
// and a repeated name keeps its last value.
std::map<std::string, std::string> readGroupEnv() {
  std::string path = groupDir() + "/group.env";
  std::ifstream file(path);
  if (!file) throw std::runtime_error("group not running: " + path + " is missing (its start test failed)");
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(file, line);) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

int requiredNumber(const std::map<std::string, std::string>& values, const std::string& key) {
  auto found = values.find(key);
  if (found == values.end() || found->second.empty()) throw std::runtime_error("group.env lacks " + key);
  return std::stoi(found->second);
}

// With MEMBERS=3 it reads MEMBER1_PORT to MEMBER3_PORT in that order, which puts member 1 at index
// 0 as memberPort() expects.
ReplicationGroup loadGroup() {
  auto values = readGroupEnv();
  ReplicationGroup group;
  int count = requiredNumber(values, "MEMBERS");
  for (int number = 1; number <= count; ++number) {
    group.memberPorts.push_back(requiredNumber(values, "MEMBER" + std::to_string(number) + "_PORT"));
  }
  group.readWritePort = requiredNumber(values, "ROUTER_RW_PORT");
  group.readOnlyPort = requiredNumber(values, "ROUTER_RO_PORT");
  return group;
}

// The fixture script with `arguments` after its command and the group's directory.
std::string runFixture(const std::string& command, const std::vector<std::string>& arguments,
                       const std::string& input = "") {
  std::vector<std::string> argv = {requiredVariable("CARDROLL_GROUP_FIXTURE"), command, groupDir()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options = ReferenceClientOptions();
  options.input = input;
  options.timeLimit = std::chrono::seconds(300);
  ProgramResult result = RunProgram(argv, options);
  // The message repeats the input, so a failed statement can be read beside the client's error.
  if (!result.ExitedWith(0)) {
    throw std::runtime_error("group_replication_fixture " + command + " failed (" + result.Describe() +
                             "):\n" + input + "\n" + result.err);
  }
  return result.out;
}

std::mutex groupMutex;
std::optional<ReplicationGroup> loadedGroup;

}  // namespace

// Empty also when the directory is unset or has no skip.reason; a group that is absent for another
// reason then shows up as an exception from Group().
std::optional<std::string> GroupSkipReason() {
  const char* dir = std::getenv("CARDROLL_GROUP_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::string reason = firstLine(std::string(dir) + "/skip.reason");
  if (reason.empty()) return std::nullopt;
  return reason;
}

// The reference outlives the lock safely because a loaded group is not replaced or reset
// afterwards.
const ReplicationGroup& Group() {
  std::lock_guard lock(groupMutex);
  if (!loadedGroup) loadedGroup = loadGroup();  // a failure is not cached: each test that asks reports it
  return *loadedGroup;
}

// For member 2 this reads m2/server.pid.
pid_t MemberPid(int number) {
  std::string pid = firstLine(groupDir() + "/m" + std::to_string(number) + "/server.pid");
  return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
}

std::string RunSqlOnMember(int number, const std::string& sql) {
  return runFixture("sql", {std::to_string(number)}, sql);
}

void StopMember(int number, bool now) {
  std::vector<std::string> arguments = {std::to_string(number)};
  if (now) arguments.push_back("now");
  runFixture("stop-member", arguments);
}

void RestoreGroup() { runFixture("restore", {}); }

// Both values are pasted into the JSON unescaped, so `database` must not contain quotes or
// backslashes.
std::string GroupConfig(int port, const std::string& database) {
  return R"({"User":"cluster_reader","Passwd":"cluster-secret","Net":"tcp","Addr":"127.0.0.1:)" +
         std::to_string(port) + R"(","DBName":")" + database + R"("})";
}

}  // namespace cardroll::testing
