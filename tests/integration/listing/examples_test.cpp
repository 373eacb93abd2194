// Each shipped example configuration, pointed at the MariaDB fixture's address and an account of
// its method, lists the cards: what the examples show works as shown, with every other value (the
// time limits among them) kept. The TLS examples log in as an account that the server admits only
// over TLS, so they also prove that TLS was used; the verifying ones trust the fixture's CA
// through SSL_CERT_FILE, as a private CA is trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

std::string readExample(const std::string& fileName) {
  std::ifstream in(std::string(CARDROLL_SOURCE_DIR) + "/examples/" + fileName, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open examples/" << fileName;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// The example with members appended: a repeated key replaces the earlier value.
std::string withOverrides(const std::string& example,
                          const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::string text = example.substr(0, example.rfind('}'));
  for (const auto& [key, value] : overrides) {
    text += ",\n  " + jsonString(key) + ": " + jsonString(value);
  }
  return text + "\n}\n";
}

// The listing of the `cards` table as cardroll must print it, from the batch output of the
// command-line client (which writes a tab, line feed or backslash in a value as an escape).
std::string expectedListing() {
  const std::string batch = RunSql("SELECT Name FROM CardPrinting ORDER BY id", "cards");
  std::string out;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i] != '\\' || i + 1 == batch.size()) {
      out += batch[i];
      continue;
    }
    const char escaped = batch[++i];
    out += escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped == '0' ? '\0' : escaped;
  }
  return out;
}

enum class Where { kTcp, kLocalhost, kSocket };

struct ExampleRun {
  const char* fileName;
  Where where;
  const char* user;
  const char* password;
  bool trustTestCa;  // SSL_CERT_FILE names the test CA, for certificate verification
};

void PrintTo(const ExampleRun& c, std::ostream* os) { *os << c.fileName; }

std::string addressOf(Where where) {
  const MariaDbFixture& db = MariaDb();
  switch (where) {
    case Where::kTcp:
      return db.tcpAddress();
    case Where::kLocalhost:
      return db.localhostAddress();
    case Where::kSocket:
      return db.socket;
  }
  return {};
}

class ExampleRunTest : public ::testing::TestWithParam<ExampleRun> {};

TEST_P(ExampleRunTest, ListsTheCards) {
  const ExampleRun& c = GetParam();
  const std::string config = withOverrides(
      readExample(c.fileName), {{"Addr", addressOf(c.where)}, {"User", c.user}, {"Passwd", c.password}});
  const std::string dir = MakeTempDir();
  WriteConfig(dir, config);
  RunOptions options;
  options.unset = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
  if (c.trustTestCa) {
    options.environment = {"SSL_CERT_FILE=" + MariaDb().caFile};
  }
  const ProgramResult result = RunCardroll(dir, options);
  EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << "\n" << config;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expectedListing());
}

// How each example is pointed at the fixture: the address of its kind, an account of its method, and
// the fixture's CA where the example verifies the certificate.
const std::vector<ExampleRun>& exampleRuns() {
  static const std::vector<ExampleRun> runs = {
      {"ed25519-account.json", Where::kTcp, "ed_user", "ed-secret", false},
      {"tcp-native-password.json", Where::kTcp, "native_user", "native-secret", false},
      {"time-zone.json", Where::kTcp, "ed_user", "ed-secret", false},
      {"tls-preferred.json", Where::kTcp, "ssl_user", "ssl-secret", false},
      {"tls-private-ca.json", Where::kLocalhost, "ssl_user", "ssl-secret", true},
      {"tls-verify.json", Where::kLocalhost, "ssl_user", "ssl-secret", true},
      {"unix-socket.json", Where::kSocket, "native_user", "native-secret", false},
  };
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRunTest, ::testing::ValuesIn(exampleRuns()), [](const auto& info) {
  std::string_view file = info.param.fileName;
  return cardroll::testing::MakeTestName(file.substr(0, file.find('.')));
});

// No example is left out: a file added to examples/ needs a run above.
TEST(ExampleRunCoverageTest, EveryExampleFileIsRun) {
  std::set<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(CARDROLL_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() == ".json") files.insert(entry.path().filename().string());
  }
  std::set<std::string> run;
  for (const ExampleRun& c : exampleRuns()) run.insert(c.fileName);
  EXPECT_EQ(files, run);
}

}  // namespace
}  // namespace cardroll::testing
