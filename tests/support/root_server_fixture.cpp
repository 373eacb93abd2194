/*
 * Reads what a running test server left in its fixture folder and runs that server's client
 * against it. `RootServerIn` picks the folder, has `ReadRootServer` parse it on first use and
 * keeps the result in a mutex-guarded static map for the rest of the process. `RunRootSql` builds
 * on `RunServerClient`, which hands the client's path and arguments to `RunProgram`.
 */
#include "tests/support/root_server_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace cardroll::testing {
namespace {

std::map<std::string, std::string> readKeyValues(std::ifstream& file) {
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Splits at the first '=' alone, so a value may hold more of them: A=b=c gives key A and value
    // b=c. A repeated key keeps its last value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::string required(const std::map<std::string, std::string>& values, const std::string& key,
                     const std::string& path) {
  auto found = values.find(key);
  if (found == values.end() || found->second.empty()) {
    throw std::runtime_error("fixture file " + path + " lacks " + key);
  }
  return found->second;
}

}  // namespace

RootServer ReadRootServer(const std::string& dir) {
  RootServer server;
  std::ifstream skipped(std::string(dir) + "/skip.reason");
  // A reason to skip wins over fixture.env, and the other fields then keep their defaults. An
  // empty first line counts as no reason.
  if (skipped && std::getline(skipped, server.skipReason) && !server.skipReason.empty()) {
    return server;
  }
  std::string path = std::string(dir) + "/fixture.env";
  std::ifstream file(path);
  if (!file) {
    throw std::runtime_error(
        "fixture not running: " + path +
        " is missing (run the test through ctest, whose fixture tests start the servers)");
  }
  auto values = readKeyValues(file);
  server.kind = required(values, "KIND", path);
  server.version = required(values, "VERSION", path);
  server.port = std::stoi(required(values, "PORT", path));
  server.socket = required(values, "SOCKET", path);
  server.caFile = required(values, "CA_FILE", path);
  server.certDir = required(values, "CERT_DIR", path);
  server.client = required(values, "CLIENT", path);
  return server;
}

const RootServer& RootServerIn(const std::string& dirVariable, const std::string& defaultDir) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<RootServer>> servers;
  std::lock_guard lock(mutex);
  auto& server = servers[dirVariable];
  // The slot stays null when ReadRootServer throws, so the next call tries again. Once filled it
  // is never replaced, which keeps the returned references valid.
  if (!server) {
    const char* dir = std::getenv(dirVariable.c_str());
    server = std::make_unique<RootServer>(ReadRootServer(dir != nullptr && *dir != '\0' ? dir : defaultDir));
  }
  return *server;
}

ProgramResult RunServerClient(const RootServer& server, const std::vector<std::string>& arguments,
                              const std::string& input) {
  // Needs a server without skipReason: a skipped one has an empty `client`.
  std::vector<std::string> argv = {server.client};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options = ReferenceClientOptions();
  options.input = input;
  options.timeLimit = std::chrono::seconds(120);
  return RunProgram(argv, options);
}

std::string RunRootSql(const RootServer& server, const std::string& sql) {
  ProgramResult result = RunServerClient(server,
                                         {"--protocol=socket", "--socket=/mnt/mysql.sock", "--user=root",
                                          "--default-character-set=utf8mb4", "-N", "-B"},
                                         sql);
  // A timeout or a death by signal ends up here too, not just a non-zero exit code.
  if (!result.ExitedWith(0)) {
    throw std::runtime_error("client (" + result.Describe() + ") failed on:\n" + sql + "\n" + result.err);
  }
  return result.out;
}

}  // namespace cardroll::testing
