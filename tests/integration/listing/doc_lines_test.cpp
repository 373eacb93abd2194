// Every output line that README.md and the manual show is one the binary really prints: each is
// produced here against the MariaDB fixture, the scripted test server or a network namespace of
// our own, and compared whole, with only the time stamp and the FILE:LINE and REASON
// placeholders taken as patterns. A second test finds every such line in the documents, so a
// line added there without a case here fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/doc_text.h"
#include "tests/support/mariadb_fixture.h"
#include "tests/support/private_network.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {
namespace {

// Each value is a bit of its own, so a case can name several documents: kReadme | kManual is 3. A
// further document needs the next power of two, an entry in docLines and docName, and a place in
// the lists that both tests loop over.
enum Doc : unsigned { kReadme = 1, kManual = 2, kExamples = 4 };

std::vector<std::string> docLines(Doc doc) {
  switch (doc) {
    case kReadme:
      return SplitLines(ReadSourceFile("README.md"));
    case kManual:
      return ManualLines();
    case kExamples:
      return SplitLines(ReadSourceFile("examples/README.md"));
  }
  return {};
}

const char* docName(Doc doc) {
  return doc == kReadme ? "README.md" : doc == kManual ? "man/cardroll.1" : "examples/README.md";
}

// --- How each line is made ---------------------------------------------------------------------

std::string fixtureSocketConfig(const std::string& members) {
  // The members follow a comma, so they must be non-empty and come without surrounding braces.
  return R"({"Net":"unix","Addr":")" + MariaDb().socket + R"(",)" + members + "}";
}

// Returns bare JSON members, with no braces and no comma at either end, to be placed inside an
// object by the caller.
std::string nativeUser(const std::string& database) {
  return R"("User":"native_user","Passwd":"native-secret","DBName":")" + database +
         R"(","AllowNativePasswords":true)";
}

ProgramResult runWith(const std::string& configJson, RunOptions options = {}) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, configJson);
  return RunCardroll(dir, options);
}

// The extra members go straight after the DBName value, so they are either empty or start with a
// comma of their own.
ProgramResult runAgainst(ServerScript script, const std::string& extraMembers) {
  // The server is held here until the program has finished, since the program connects to it
  // during runWith.
  auto server = TestServer::Start(std::move(script));
  return runWith(R"({"User":"cards","Passwd":"secret","Net":"tcp","Addr":")" + server->address() +
                 R"(","DBName":"cards")" + extraMembers + "}");
}

// In a network namespace of its own nothing listens on 127.0.0.1:3306.
ProgramResult runInEmptyNetwork(const std::string& configJson) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, configJson);
  RunOptions options;
  // The program is started through the namespace rather than by RunCardroll, so its working
  // directory, where it looks for config.json, has to be set here.
  options.workingDirectory = dir;
  PrivateNetwork network;
  return network.Run({CardrollBinary()}, options);
}

const char kTrailingComma[] = "{\n  \"User\": \"reader\",\n  \"DBName\": \"cards\",\n}\n";
const char kTimeoutAsText[] = "{\n  \"User\": \"reader\",\n  \"Timeout\": \"5s\"\n}\n";

struct DocLineCase {
  const char* name;
  std::string line;  // as the documents show it
  unsigned docs;     // where it is shown
  // Deferred, because the table is built both to register the tests and again for the coverage
  // test. Building it must not start a program or touch the database.
  std::function<ProgramResult()> run;
  bool privateNetwork = false;  // the run needs a network namespace of its own
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of a dump
// of the object's bytes.
void PrintTo(const DocLineCase& c, std::ostream* os) { *os << c.name; }

std::vector<DocLineCase> docLineCases() {
  return {
      {"missing config.json", "2024/03/05 06:07:08 open config.json: no such file or directory",
       kReadme | kManual, [] { return RunCardroll(MakeTempDir()); }},
      {"trailing comma", "2024/03/05 06:07:08 config.json:3:20: trailing comma before '}'", kReadme | kManual,
       [] { return runWith(kTrailingComma); }},
      {"duration as text",
       "2024/03/05 06:07:08 config.json:3:14: type mismatch: a string cannot be stored in "
       "DatabaseConfig.Timeout, "
       "which holds a duration (int64 nanoseconds)",
       kReadme, [] { return runWith(kTimeoutAsText); }},
      {"parameter not a boolean", "2024/03/05 06:07:08 invalid bool value: yes", kReadme,
       [] { return runWith(R"({"Params":{"parseTime":"yes"}})"); }},
      {"strict", "2024/03/05 06:07:08 strict mode has been removed. See README.md#strict-mode", kReadme,
       [] { return runWith(R"({"Params":{"strict":"true"}})"); }},
      {"compress", "2024/03/05 06:07:08 compression not implemented yet", kReadme,
       [] { return runWith(R"({"Params":{"compress":"true"}})"); }},
      {"nothing listening", "2024/03/05 06:07:08 dial tcp 127.0.0.1:3306: connect: connection refused",
       kReadme, [] { return runInEmptyNetwork("{}"); }, true},
      {"certificate for another name",
       "2024/03/05 06:07:08 tls: certificate verify failed: IP address mismatch", kReadme,
       [] {
         RunOptions options;
         // With the fixture's CA trusted the chain verifies, which leaves the address in the
         // certificate as the reason for the refusal. Without it the report would be about the
         // issuer.
         options.environment = {"SSL_CERT_FILE=" + MariaDb().caFile};
         return runWith(R"({"Net":"tcp","Addr":")" + MariaDb().tcpAddress() + R"(","TLSConfig":"true",)" +
                            nativeUser("cards") + "}",
                        options);
       }},
      {"native passwords not permitted: fallback",
       "[mysql] 2024/03/05 06:07:08 FILE:LINE: could not use requested auth plugin 'mysql_native_password': "
       "this user "
       "requires mysql native password authentication",
       kReadme | kManual,
       [] { return runWith(fixtureSocketConfig(R"("User":"native_user","Passwd":"native-secret")")); }},
      {"native passwords not permitted: report",
       "2024/03/05 06:07:08 this user requires mysql native password authentication",
       kReadme | kManual | kExamples,
       [] { return runWith(fixtureSocketConfig(R"("User":"native_user","Passwd":"native-secret")")); }},
      {"old password",
       "2024/03/05 06:07:08 this user requires old password authentication. If you still want to use it, "
       "please add "
       "'allowOldPasswords=1' to your DSN. See also README.md#old-passwords",
       kReadme,
       [] {
         return runWith(
             fixtureSocketConfig(R"("User":"old_user","Passwd":"old-secret","AllowNativePasswords":true)"));
       }},
      {"wrong password",
       "2024/03/05 06:07:08 Error 1045 (28000): Access denied for user 'reader'@'localhost' (using password: "
       "YES)",
       kReadme | kManual,
       [] {
         return runWith(
             fixtureSocketConfig(R"("User":"reader","Passwd":"wrong-one","AllowNativePasswords":true)"));
       }},
      {"database without the table",
       "2024/03/05 06:07:08 Error 1146 (42S02): Table 'card_shop.CardPrinting' doesn't exist", kReadme,
       [] {
         // The database is created but left without tables, so the login succeeds and the query is
         // what fails. IF NOT EXISTS lets the case run again on the same fixture.
         RunSql("CREATE DATABASE IF NOT EXISTS card_shop");
         return runWith(fixtureSocketConfig(nativeUser("card_shop")));
       }},
      {"NULL name",
       "2024/03/05 06:07:08 sql: Scan error on column index 0, name \"Name\": converting NULL to string is "
       "unsupported",
       kReadme, [] { return runWith(fixtureSocketConfig(nativeUser("cards_null"))); }},
      {"connection cut while the rows arrive", "2024/03/05 06:07:08 invalid connection", kReadme,
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(20));
         // Half of the 20 rows arrive before the cut, so the failure falls in the middle of
         // reading the result and not in the query itself.
         script.cardQuery.dropAfterRows = 10;
         return runAgainst(script, "");
       }},
      {"full disk", "2024/03/05 06:07:08 write standard output: no space left on device", kReadme | kManual,
       [] {
         RunOptions options;
         // Linux fails every write to /dev/full with ENOSPC, which gives the full-disk error
         // without filling a disk.
         options.stdoutStream = Stream::File("/dev/full");
         return runWith(fixtureSocketConfig(nativeUser("cards")), options);
       }},
      {"idle connection closed by the server",
       "[mysql] 2024/03/05 06:07:08 FILE:LINE: closing bad idle connection: REASON", kReadme | kManual,
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(3));
         // Only the connection with index 0 is closed after its ping; later ones are left open.
         // CheckConnLiveness is switched on below so that the dead idle connection is noticed and
         // reported.
         script.closeAfterPing = Connections::Only({0});
         return runAgainst(script, R"(,"CheckConnLiveness":true)");
       }},
  };
}

class DocLineTest : public ::testing::TestWithParam<DocLineCase> {};

// Checks the two directions in turn: first that each document named in the case contains the text,
// then that a real run writes the line to standard error.
TEST_P(DocLineTest, TheBinaryPrintsItAndTheDocumentsShowIt) {
  const DocLineCase& c = GetParam();
  // Prose quotes only the text after the time stamp; a shown line holds it too.
  std::string text = FlowedText({c.line.substr(c.line.find(kDocStamp) + kDocStamp.size() + 1)});
  // Left in place, it would prevent a match where the prose puts a quote mark or full stop
  // directly after the text.
  text.pop_back();  // the blank after the last word
  for (Doc doc : {kReadme, kManual, kExamples}) {
    // Only the documents named are searched: with docs at 3, the examples' README (4) is passed
    // over, and the text appearing there would not be an error.
    if ((c.docs & doc) != 0) {
      EXPECT_NE(FlowedText(docLines(doc)).find(text), std::string::npos)
          << docName(doc) << " lacks: " << text;
    }
  }
  // The skip comes after the document checks, so those still count on a machine that cannot create
  // network namespaces.
  if (c.privateNetwork) {
    PrivateNetwork probe;
    CARDROLL_SKIP_UNLESS_PRIVATE_NETWORK(probe);
  }
  ProgramResult result = c.run();
  bool printed = false;
  // One matching line is enough and others may surround it. The run without native passwords
  // prints both a fallback line and a report, and each has its own case with the same
  // configuration. The exit status is not checked, only shown on failure.
  for (const std::string& line : SplitLines(result.err)) printed |= MatchesShownText(line, c.line);
  EXPECT_TRUE(printed) << "wanted: " << c.line << "\nstderr (" << result.Describe() << "):\n" << result.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, DocLineTest, ::testing::ValuesIn(docLineCases()),
                         cardroll::testing::NameAfterCase());

// A line in the documents that looks like the program's standard error has a case above.
TEST(DocLineCoverageTest, EveryShownLineHasACase) {
  // Holds the lines exactly as the documents show them, sample time stamp and placeholders
  // included, so the lookup below is a plain string comparison.
  std::set<std::string> covered;
  for (const DocLineCase& c : docLineCases()) covered.insert(c.line);
  for (Doc doc : {kReadme, kManual, kExamples}) {
    for (const std::string& line : docLines(doc)) {
      // Recognised by the sample time stamp at the very start, or after "[mysql] ". A new sample
      // line has to use that same stamp to be caught here.
      bool looksPrinted =
          line.starts_with(kDocStamp) || line.starts_with("[mysql] " + std::string(kDocStamp));
      if (looksPrinted) {
        EXPECT_TRUE(covered.contains(line)) << docName(doc) << " shows a line no case checks: " << line;
      }
    }
  }
}

}  // namespace
}  // namespace cardroll::testing
