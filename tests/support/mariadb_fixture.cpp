/*
 * Gives tests the connection data of a shared MariaDB server and a way to run SQL on it. The data
 * comes from an environment file named through the process environment, is loaded on first use and
 * then stays unchanged, so the reference handed out remains valid while tests run. RunSql obtains
 * it the same way and passes its statements to the command-line client.
 */
#include "tests/support/mariadb_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

std::string fixtureDir() {
  const char* dir = std::getenv("CARDROLL_FIXTURE_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error(
        "CARDROLL_FIXTURE_DIR is not set: run this test through ctest, which starts the MariaDB fixture "
        "(test mariadb_start)");
  }
  return dir;
}

std::map<std::string, std::string> readEnvFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    throw std::runtime_error("MariaDB fixture not running: " + path +
                             " is missing (the ctest fixture mariadb_start did not run or failed)");
  }
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    // Only the first equals sign separates, so a value may contain others. Quotes are kept as part
    // of the value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

// Takes the path only to name the file in the message. Present but empty entries are refused like
// absent ones.
std::string required(const std::map<std::string, std::string>& values, const std::string& key,
                     const std::string& path) {
  auto found = values.find(key);
  if (found == values.end() || found->second.empty()) {
    throw std::runtime_error("MariaDB fixture file " + path + " lacks " + key);
  }
  return found->second;
}

MariaDbFixture loadFixture() {
  std::string path = fixtureDir() + "/fixture.env";
  auto values = readEnvFile(path);
  MariaDbFixture fixture;
  // A port that does not begin with a number makes std::stoi throw, which also reaches the test as
  // a failure.
  fixture.port = std::stoi(required(values, "PORT", path));
  fixture.socket = required(values, "SOCKET", path);
  fixture.caFile = required(values, "CA_FILE", path);
  fixture.certDir = required(values, "CERT_DIR", path);
  fixture.dataDir = required(values, "DATA_DIR", path);
  return fixture;
}

}  // namespace

const MariaDbFixture& MariaDb() {
  static std::mutex mutex;
  static std::optional<MariaDbFixture> fixture;
  // Tests may ask from several threads; the lock makes one of them load while the others wait. It
  // is released on return, so clients started by RunSql can run side by side.
  std::lock_guard lock(mutex);
  if (!fixture) {
    fixture = loadFixture();  // a failure is not cached: each test that asks reports it
  }
  return *fixture;
}

std::string RunSql(const std::string& sql, const std::string& database) {
  const MariaDbFixture& fixture = MariaDb();
  // Without -r the client escapes special characters, so a value holding a line feed still takes
  // one output line and rows can be split at line ends.
  std::vector<std::string> argv = {"mariadb",
                                   "--no-defaults",
                                   "--protocol=socket",
                                   "--socket=" + fixture.socket,
                                   "--user=root",
                                   "--default-character-set=utf8mb4",
                                   "-N",
                                   "-B"};
  if (!database.empty()) {
    argv.push_back("--database=" + database);
  }
  RunOptions options = ReferenceClientOptions();
  options.input = sql;
  options.timeLimit = std::chrono::seconds(120);
  ProgramResult result = RunProgram(argv, options);
  // Without --force the client stops at the first failing statement, and those before it have
  // already run.
  if (!result.ExitedWith(0)) {
    throw std::runtime_error("mariadb (" + result.Describe() + ") failed on:\n" + sql + "\n" + result.err);
  }
  return result.out;
}

}  // namespace cardroll::testing
