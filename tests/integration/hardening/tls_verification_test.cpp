// Certificate verification against a real MariaDB that presents, in turn, every kind of bad
// certificate: verification refuses each with the TLS layer's reason, skip-verify accepts them all.
// The server is a private one, since its certificate is swapped under it (FLUSH SSL reloads it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/run_program.h"

namespace {

using cardroll::testing::ProgramResult;
using cardroll::testing::RunOptions;
using cardroll::testing::RunProgram;
using namespace std::chrono_literals;

const std::string kFixtureScript = CARDROLL_SOURCE_DIR "/tests/support/mariadb_fixture";

class PrivateMariaDb {
 public:
  PrivateMariaDb() : dir_(cardroll::testing::MakeTempDir() + "/mariadb") {
    RunOptions options = cardroll::testing::ReferenceClientOptions();
    options.timeLimit = 180s;
    // Its watchdog takes the server down with this test process, however it ends.
    options.environment = {"CARDROLL_FIXTURE_OWNER=" + std::to_string(::getpid())};
    ProgramResult started = RunProgram({kFixtureScript, "start", dir_}, options);
    if (!started.ExitedWith(0)) {
      error_ = "private MariaDB did not start (" + started.Describe() + "): " + started.err;
      return;
    }
    std::ifstream env(dir_ + "/fixture.env");
    for (std::string line; std::getline(env, line);) {
      size_t equals = line.find('=');
      if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    namespace fs = std::filesystem;
    fs::copy_file(cert("server"), cert(kOriginal));
    fs::copy_file(key("server"), key(kOriginal));
  }
  ~PrivateMariaDb() {
    RunOptions options = cardroll::testing::ReferenceClientOptions();
    options.timeLimit = 60s;
    RunProgram({kFixtureScript, "stop", dir_}, options);
  }

  const std::string& error() const { return error_; }
  std::string port() const { return values_.at("PORT"); }
  std::string cert(const std::string& name) const { return values_.at("CERT_DIR") + "/" + name + ".pem"; }
  std::string key(const std::string& name) const { return values_.at("CERT_DIR") + "/" + name + "-key.pem"; }

  // Makes the server present the certificate NAME from now on.
  void Present(const std::string& name) const {
    namespace fs = std::filesystem;
    const std::string& source = name == "server" ? kOriginal : name;
    fs::copy_file(cert(source), cert("server"), fs::copy_options::overwrite_existing);
    fs::copy_file(key(source), key("server"), fs::copy_options::overwrite_existing);
    RunOptions options = cardroll::testing::ReferenceClientOptions();
    options.input = "FLUSH SSL;\n";
    options.timeLimit = 30s;
    ProgramResult flushed =
        RunProgram({"mariadb", "--no-defaults", "--default-character-set=utf8mb4", "--protocol=socket",
                    "--socket=" + values_.at("SOCKET"), "--user=root"},
                   options);
    ASSERT_TRUE(flushed.ExitedWith(0)) << flushed.err;
  }

 private:
  static inline const std::string kOriginal = "original-server";
  std::string dir_;
  std::string error_;
  std::map<std::string, std::string> values_;
};

struct Presented {
  std::string certificate;
  std::string host;    // the host part of Addr: the name that verification checks
  std::string reason;  // in the TLS layer's error when verification refuses; empty: accepted
};

const Presented kCertificates[] = {
    {"server", "localhost", ""},
    {"loopback-ip", "127.0.0.1", ""},
    {"expired", "localhost", "certificate has expired"},
    {"not-yet-valid", "localhost", "certificate is not yet valid"},
    {"other-host", "localhost", "hostname mismatch"},
    {"other-ip", "127.0.0.1", "IP address mismatch"},
    {"untrusted", "localhost", "unable to get local issuer certificate"},
    {"self-signed", "localhost", "self-signed certificate"},
};

ProgramResult runWithTls(const PrivateMariaDb& server, const std::string& host, const std::string& mode) {
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":")" +
                                          host + ":" + server.port() +
                                          R"(","DBName":"cards","AllowNativePasswords":true,)" +
                                          R"("TLSConfig":")" + mode + R"(","ReadTimeout":10000000000})");
  RunOptions options;
  options.timeLimit = 30s;
  // Only the test CA is trusted: the untrusted CA and the self-signed certificate lead to no root.
  options.environment = {"SSL_CERT_FILE=" + server.cert("ca"), "SSL_CERT_DIR=/nonexistent"};
  return cardroll::testing::RunCardroll(dir, options);
}

// The message of the fatal report: the last line, after "YYYY/MM/DD HH:MM:SS ".
std::string fatalMessage(std::string err) {
  if (!err.empty() && err.back() == '\n') err.pop_back();
  std::string line = err.substr(err.rfind('\n') + 1);
  return line.size() > 20 ? line.substr(20) : line;
}

TEST(TlsVerification, EachBadCertificateIsRefusedAndSkipVerifyAcceptsAll) {
  PrivateMariaDb server;
  ASSERT_EQ(server.error(), "");
  for (const Presented& presented : kCertificates) {
    SCOPED_TRACE(presented.certificate + " via " + presented.host);
    server.Present(presented.certificate);
    ProgramResult verified = runWithTls(server, presented.host, "true");
    if (presented.reason.empty()) {
      EXPECT_TRUE(verified.ExitedWith(0)) << verified.err;
      EXPECT_THAT(verified.out, ::testing::StartsWith("Lightning Bolt\n"));
    } else {
      EXPECT_TRUE(verified.ExitedWith(1)) << verified.Describe();
      EXPECT_EQ(verified.out, "");
      EXPECT_THAT(fatalMessage(verified.err), ::testing::StartsWith("tls: "));
      EXPECT_THAT(fatalMessage(verified.err), ::testing::HasSubstr(presented.reason));
    }
    ProgramResult skipped = runWithTls(server, presented.host, "skip-verify");
    EXPECT_TRUE(skipped.ExitedWith(0)) << skipped.err;
    EXPECT_THAT(skipped.out, ::testing::StartsWith("Lightning Bolt\n"));
  }
}

}  // namespace
