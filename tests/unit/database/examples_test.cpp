// The shipped example configurations decode, use only real keys (a misspelt key would be ignored
// silently), say what examples/README.md says they do, and are all explained there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/get_database.h"
#include "json/cursor.h"
#include "tests/support/test_names.h"

namespace database {
namespace {

const std::filesystem::path kExamplesDir = std::filesystem::path(CARDROLL_SOURCE_DIR) / "examples";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> exampleFileNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kExamplesDir)) {
    if (entry.path().extension() == ".json") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The top-level keys of a text that has passed decoding, in document order.
std::vector<std::string> topLevelKeys(const std::string& text) {
  std::vector<std::string> keys;
  json::Cursor cursor(text);
  cursor.skipSpace();
  if (cursor.peekKind() != json::ValueKind::kObject || !cursor.enterObject()) {
    return keys;
  }
  do {
    cursor.readString(keys.emplace_back());
    cursor.passColon();
    cursor.skipValue();
  } while (cursor.nextMember());
  return keys;
}

std::set<std::string, std::less<>> memberNames() {
  DatabaseConfig config;
  std::set<std::string, std::less<>> names;
  for (const auto& field : configFields(config)) {
    names.emplace(field.name);
  }
  return names;
}

DatabaseConfig decodeExample(const std::string& fileName) {
  auto config = decodeConfig(readFile(kExamplesDir / fileName), fileName);
  EXPECT_TRUE(config.ok()) << fileName << ": " << config.error().text();
  return config.ok() ? std::move(config).value() : DatabaseConfig{};
}

// Keys are written as the members are named, once each: the case-insensitive fallback and the
// last-one-wins rule are not something an example should lean on.
TEST(ExamplesTest, EveryExampleDecodesAndUsesOnlyMemberNames) {
  const auto members = memberNames();
  for (const auto& fileName : exampleFileNames()) {
    SCOPED_TRACE(fileName);
    const std::string text = readFile(kExamplesDir / fileName);
    ASSERT_TRUE(decodeConfig(text, fileName).ok()) << decodeConfig(text, fileName).error().text();
    std::set<std::string> seen;
    for (const auto& key : topLevelKeys(text)) {
      EXPECT_TRUE(members.count(key)) << "unknown key " << key;
      EXPECT_TRUE(seen.insert(key).second) << "repeated key " << key;
    }
    EXPECT_FALSE(seen.empty());
  }
}

struct ExampleCase {
  const char* fileName;
  const char* net;
  const char* addr;
  const char* tlsConfig;
  std::map<std::string, std::string> params;
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.fileName; }

const std::vector<ExampleCase>& exampleCases() {
  static const std::vector<ExampleCase> cases = {
      {"ed25519-account.json", "tcp", "127.0.0.1:3306", "", {}},
      {"tcp-native-password.json", "tcp", "127.0.0.1:3306", "", {}},
      {"time-zone.json", "tcp", "127.0.0.1:3306", "", {{"time_zone", "'+00:00'"}}},
      {"tls-preferred.json", "tcp", "db.example.com", "preferred", {}},
      {"tls-private-ca.json", "tcp", "db.internal.example:3306", "true", {}},
      {"tls-verify.json", "tcp", "db.example.com:3306", "true", {}},
      {"unix-socket.json", "unix", "/run/mysqld/mysqld.sock", "", {}},
  };
  return cases;
}

TEST(ExamplesTest, EveryExampleFileHasACaseAndEveryCaseAFile) {
  std::vector<std::string> described;
  for (const auto& c : exampleCases()) {
    described.emplace_back(c.fileName);
  }
  std::sort(described.begin(), described.end());
  EXPECT_EQ(exampleFileNames(), described);
}

class ExampleContentTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleContentTest, SetsWhatItsNameSays) {
  const ExampleCase& c = GetParam();
  const DatabaseConfig config = decodeExample(c.fileName);
  EXPECT_EQ(config.Net, c.net);
  EXPECT_EQ(config.Addr, c.addr);
  EXPECT_EQ(config.TLSConfig, c.tlsConfig);
  EXPECT_EQ(config.Params, c.params);
  // Safe to copy: an unreachable or silent server ends the run instead of holding it up.
  EXPECT_GT(config.Timeout.count(), 0);
  EXPECT_GT(config.ReadTimeout.count(), 0);
  // Every example must log in to MariaDB, whose greeting names the native method.
  EXPECT_TRUE(config.AllowNativePasswords);
  EXPECT_FALSE(config.User.empty());
  EXPECT_FALSE(config.Passwd.empty());
  EXPECT_EQ(config.DBName, "cards");
  // Nothing insecure or refused at opening is shown as an example.
  EXPECT_FALSE(config.AllowOldPasswords);
  EXPECT_FALSE(config.AllowCleartextPasswords);
  EXPECT_TRUE(config.ServerPubKey.empty());
  EXPECT_EQ(config.Params.count("strict") + config.Params.count("compress"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, ExampleContentTest, ::testing::ValuesIn(exampleCases()),
                         [](const auto& info) {
                           std::string_view file = info.param.fileName;
                           return cardroll::testing::MakeTestName(file.substr(0, file.find('.')));
                         });

// The README has a section per file, and that section names every key the file uses.
TEST(ExamplesTest, ReadmeExplainsEveryFileAndEveryKeyItUses) {
  const std::string readme = readFile(kExamplesDir / "README.md");
  for (const auto& fileName : exampleFileNames()) {
    SCOPED_TRACE(fileName);
    const std::string heading = "## `" + fileName + "`";
    const auto start = readme.find(heading);
    ASSERT_NE(start, std::string::npos) << "no section " << heading;
    const auto end = readme.find("\n## ", start + heading.size());
    const std::string section = readme.substr(start, end - start);
    for (const auto& key : topLevelKeys(readFile(kExamplesDir / fileName))) {
      EXPECT_NE(section.find("`" + key + "`"), std::string::npos) << "key " << key << " not explained";
    }
  }
}

}  // namespace
}  // namespace database
