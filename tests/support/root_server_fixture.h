// The throwaway servers of current releases that tests/support/root_server_fixture starts once for
// the whole CTest run, each from a Debian unstable root. Tests find one in its folder of the build, or
// where an environment variable says, and skip with the reason when the fixture could make no root here.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace cardroll::testing {

struct RootServer {
  std::string kind;     // "mysql-9.7" or "mariadb-11.8"
  std::string version;  // as SELECT VERSION() gives it
  int port = 0;
  std::string socket;
  std::string caFile;      // the test CA that signed the server's certificate (localhost and 127.0.0.1)
  std::string certDir;     // NAME.pem and NAME-key.pem of each generated certificate
  std::string client;      // runs the server's own client from its root
  std::string skipReason;  // set when there is no server

  std::string tcpAddress() const { return "127.0.0.1:" + std::to_string(port); }
  std::string localhostAddress() const { return "localhost:" + std::to_string(port); }
  std::string certFile(const std::string& name) const { return certDir + "/" + name + ".pem"; }
};

// The fixture in `dir`, read afresh; throws when it did not start.
RootServer ReadRootServer(const std::string& dir);

// The fixture in the folder that the variable `dirVariable` names, else in `defaultDir`. Throws
// (failing the test with the reason) when it did not start; a fixture that skipped gives skipReason.
const RootServer& RootServerIn(const std::string& dirVariable, const std::string& defaultDir);

// Runs the server's own client with `arguments` (after --no-defaults), `input` on its standard input.
// Paths the client reads are as the root sees them: the fixture's folder is /srv, its socket
// /mnt/mysql.sock.
ProgramResult RunServerClient(const RootServer& server, const std::vector<std::string>& arguments,
                              const std::string& input = "");

// Runs `sql` as root over the socket and returns the client's batch output (-N -B); throws with the
// client's message when the statements fail.
std::string RunRootSql(const RootServer& server, const std::string& sql);

}  // namespace cardroll::testing
