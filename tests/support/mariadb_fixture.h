// The throwaway MariaDB server that tests/support/mariadb_fixture starts once for the whole CTest run.
// Tests find it through $CARDROLL_FIXTURE_DIR/fixture.env.
#pragma once

#include <string>

namespace cardroll::testing {

struct MariaDbFixture {
  int port = 0;
  std::string socket;   // Unix-domain socket file
  std::string caFile;   // the test CA that signed the server's certificate (DNS:localhost only)
  std::string certDir;  // every generated certificate NAME.pem with its NAME-key.pem
  std::string dataDir;

  std::string tcpAddress() const { return "127.0.0.1:" + std::to_string(port); }
  // "localhost:PORT": the name the server's certificate is valid for.
  std::string localhostAddress() const { return "localhost:" + std::to_string(port); }
  std::string certFile(const std::string& name) const { return certDir + "/" + name + ".pem"; }
  std::string keyFile(const std::string& name) const { return certDir + "/" + name + "-key.pem"; }
};

// The running fixture server. Throws (failing the test with the reason) when the fixture is absent,
// for instance when a test binary runs outside CTest.
const MariaDbFixture& MariaDb();

// Runs `sql` as root over the socket with the mariadb command-line client and returns its output in
// batch form without column names (-N -B): one line per row, tabs between values, and a tab, line feed,
// backslash or NUL inside a value written as \t, \n, \\ or \0. Throws with the
// client's message when the statements fail.
std::string RunSql(const std::string& sql, const std::string& database = "");

}  // namespace cardroll::testing
