// What the tests against the current releases share: the two servers, config.json for them, and the
// program's standard error with the time stamps and source positions taken out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/root_server_fixture.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {

enum class Server { kMySql, kMariaDb };

inline const char* ServerName(Server server) {
  return server == Server::kMySql ? "MySQL 9.7" : "MariaDB 11.8";
}

inline const RootServer& ServerOf(Server server) {
  return server == Server::kMySql
             ? RootServerIn("CARDROLL_MYSQL_DIR", CARDROLL_BINARY_DIR "/mysql-9.7-fixture")
             : RootServerIn("CARDROLL_MARIADB_CURRENT_DIR", CARDROLL_BINARY_DIR "/mariadb-11.8-fixture");
}

// Skips the calling test when the fixture found no root for the server here.
#define SKIP_WITHOUT_SERVER(server)                                                            \
  do {                                                                                         \
    if (!ServerOf(server).skipReason.empty()) {                                                \
      GTEST_SKIP() << ServerName(server) << " not available: " << ServerOf(server).skipReason; \
    }                                                                                          \
  } while (false)

inline const std::string kCards = "Lightning Bolt\nCounterspell\n\xC3\x86ther Vial\n";

// The config.json text with TCP, LOCALHOST and SOCKET replaced by the server's addresses.
inline std::string FilledIn(std::string config, const RootServer& server) {
  const std::pair<std::string, std::string> replacements[] = {
      {"TCP", server.tcpAddress()}, {"LOCALHOST", server.localhostAddress()}, {"SOCKET", server.socket}};
  for (const auto& [key, value] : replacements) {
    for (size_t at = config.find(key); at != std::string::npos; at = config.find(key, at + value.size())) {
      config.replace(at, key.size(), value);
    }
  }
  return config;
}

// The lines of standard error without their time stamps: a fatal report as its message, a
// diagnostic line as "[mysql] " and its message (the source position left out as well).
inline std::vector<std::string> Messages(const std::string& err) {
  std::vector<std::string> messages;
  for (std::string line : SplitLines(err)) {
    bool diagnostic = line.rfind("[mysql] ", 0) == 0;
    std::string rest = diagnostic ? line.substr(8) : line;
    if (!StartsWithStamp(rest)) {
      messages.push_back(line);  // kept whole, so that the failure shows it
      continue;
    }
    rest = rest.substr(20);
    if (diagnostic) {
      size_t colon = rest.find(": ");
      rest = "[mysql] " + (colon == std::string::npos ? rest : rest.substr(colon + 2));
    }
    messages.push_back(rest);
  }
  return messages;
}

enum class Trust { kSystem, kTestCa, kUntrustedCa };

// Runs the program on `config` against `server`, trusting what `trust` says.
inline ProgramResult RunAgainst(const RootServer& server, const std::string& config, Trust trust) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, FilledIn(config, server));
  RunOptions options;
  options.environment = {"TZ=UTC"};
  options.unset = {"SSL_CERT_DIR"};
  switch (trust) {
    case Trust::kSystem:
      options.unset.push_back("SSL_CERT_FILE");
      break;
    case Trust::kTestCa:
      options.environment.push_back("SSL_CERT_FILE=" + server.caFile);
      options.environment.push_back("SSL_CERT_DIR=/nonexistent");
      break;
    case Trust::kUntrustedCa:
      options.environment.push_back("SSL_CERT_FILE=" + server.certFile("untrusted-ca"));
      options.environment.push_back("SSL_CERT_DIR=/nonexistent");
      break;
  }
  return RunCardroll(dir, options);
}

}  // namespace cardroll::testing
