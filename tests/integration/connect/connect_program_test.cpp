// The program as a whole connecting from config.json: the head keys as they reach the server,
// the login refusals, TLS against the system's roots, and the dial failures.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {
namespace {

const std::string kCardNames =
    "Lightning Bolt\nCounterspell\nLlanowar Elves\nLightning Bolt\n\n\xC3\x86ther Vial\nLim-D\xC3\xBBl's Vault\n"
    "J\xC3\xB6tun Grunt\nBlack\tLotus\nTime\nWalk\nSerra Angel\nCounterspell\nBirds of Paradise\nDark Ritual\n";

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The lines of `text`, each without its line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct ProgramCase {
  const char* name;
  std::string config;  // JSON; PORT and SOCKET stand for the fixture's
  std::string expectedOut;
  // Each stderr line in order, as a pattern after the time stamp; empty: no output on stderr.
  std::vector<std::string> expectedErrPatterns;
  bool withFixtureCa = false;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::string filledIn(std::string config) {
  const MariaDbFixture& db = MariaDb();
  for (auto [key, value] : {std::pair<std::string, std::string>{"PORT", std::to_string(db.port)},
                            std::pair<std::string, std::string>{"SOCKET", db.socket}}) {
    for (size_t at = config.find(key); at != std::string::npos; at = config.find(key, at + value.size())) {
      config.replace(at, key.size(), value);
    }
  }
  return config;
}

class ProgramConnectTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramConnectTest, ConnectsOrReportsOnce) {
  const ProgramCase& c = GetParam();
  std::string dir = MakeTempDir();
  WriteConfig(dir, filledIn(c.config));
  RunOptions options;
  options.environment = {"TZ=UTC"};
  if (c.withFixtureCa) {
    options.environment.push_back("SSL_CERT_FILE=" + MariaDb().caFile);
  } else {
    options.unset = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
  }
  ProgramResult run = RunCardroll(dir, options);

  EXPECT_EQ(run.out, c.expectedOut);
  EXPECT_TRUE(run.ExitedWith(c.expectedErrPatterns.empty() ? 0 : 1)) << run.Describe() << "\n" << run.err;
  std::vector<std::string> lines = linesOf(run.err);
  ASSERT_EQ(lines.size(), c.expectedErrPatterns.size()) << run.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.expectedErrPatterns[i]))) << lines[i];
  }
}

const std::string kFatal = kStamp;
const std::string kDiagnostic = R"(\[mysql\] )" + kStamp + R"([^ ]+:\d+: )";

INSTANTIATE_TEST_SUITE_P(
    Config, ProgramConnectTest,
    ::testing::Values(
        ProgramCase{"NativeAccountWithNativePermitted",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
                    R"("DBName":"cards","AllowNativePasswords":true})",
                    kCardNames, {}},
        ProgramCase{"NativeAccountWithOnlyHeadKeys",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
                    R"("DBName":"cards"})",
                    "",
                    {kDiagnostic + "could not use requested auth plugin 'mysql_native_password': this user requires "
                                   "mysql native password authentication",
                     kFatal + "this user requires mysql native password authentication"}},
        ProgramCase{"Ed25519AccountOverTheSocket",
                    R"({"User":"ed_user","Passwd":"ed-secret","Net":"unix","Addr":"SOCKET","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    kCardNames, {}},
        ProgramCase{"UserHoldingTheColon",
                    R"({"User":"native_user:native-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    kCardNames, {}},
        ProgramCase{"PasswordWithColonAtAndSlash",
                    R"({"User":"odd_user","Passwd":"p:a@s/s","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    kCardNames, {}},
        ProgramCase{"DatabaseNameWithSlashQuestionPercentBlank",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
                    R"("DBName":"card data/?%","AllowNativePasswords":true})",
                    "Ornithopter\nIsland\n", {}},
        ProgramCase{"WrongPassword",
                    R"({"User":"native_user","Passwd":"nope","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    "", {kFatal + R"(Error 1045 \(28000\): Access denied for user 'native_user'@'[^']+' \(using password: YES\))"}},
        ProgramCase{"TlsVerifiedForLocalhost",
                    R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"localhost:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true,"TLSConfig":"true"})",
                    kCardNames, {}, true},
        ProgramCase{"TlsRefusedForTheIpAddress",
                    R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true,"TLSConfig":"true"})",
                    "", {kFatal + ".*certificate.*"}, true},
        ProgramCase{"TlsWithoutTheCaIsRefused",
                    R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"localhost:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true,"TLSConfig":"true"})",
                    "", {kFatal + ".*certificate.*"}},
        ProgramCase{"RequireSslAccountWithoutTls",
                    R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    "", {kFatal + R"(Error 1045 \(28000\): Access denied for user 'ssl_user'@.*)"}},
        ProgramCase{"UpperCaseNetworkIsUnknown", R"({"Net":"TCP","Addr":"127.0.0.1:PORT"})", "",
                    {kFatal + "dial TCP: unknown network TCP"}},
        ProgramCase{"EmptyConfigDialsTheDefaultAddress", "{}", "",
                    {kFatal + R"(dial tcp 127\.0\.0\.1:3306: .*)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardroll::testing
