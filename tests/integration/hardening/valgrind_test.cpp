// The program under valgrind against the MariaDB fixture: no invalid access, no use of
// uninitialised memory and no leak, on the listing and on a fatal report. Sanitizer builds skip it,
// as the two do not mix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// A constant rather than an #if around the test, so the test body is compiled in both kinds of
// build and the skip is decided at run time.
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

bool valgrindInstalled() { return cardroll::testing::RunProgram({"valgrind", "--version"}).ExitedWith(0); }

struct ValgrindCase {
  std::string name;
  std::string password;
  // The program's own exit status, which valgrind passes on when it has found no error.
  int exitCode;
  // An empty string is a prefix of any output, so the wrong-password case checks nothing about
  // stdout.
  std::string stdoutStart;
};

TEST(Valgrind, NoErrorsOnTheListingAndOnAFatalReport) {
  if (kSanitizerBuild) GTEST_SKIP() << "sanitizer build";
  if (!valgrindInstalled()) GTEST_SKIP() << "valgrind is not installed";
  const auto& fixture = cardroll::testing::MariaDb();
  const ValgrindCase cases[] = {
      {"listing", "native-secret", 0, "Lightning Bolt\nCounterspell\n"},
      {"wrong password", "not-the-password", 1, ""},
  };
  for (const ValgrindCase& run : cases) {
    SCOPED_TRACE(run.name);
    std::string dir = cardroll::testing::MakeTempDir();
    cardroll::testing::WriteConfig(
        dir, R"({"User":"native_user","Passwd":")" + run.password + R"(","Net":"tcp","Addr":")" +
                 fixture.tcpAddress() +
                 R"(","DBName":"cards","AllowNativePasswords":true,"ReadTimeout":30000000000})");
    cardroll::testing::RunOptions options;
    options.workingDirectory = dir;
    // The configuration's ReadTimeout is 30000000000 ns, or 30 s, so a single stalled read gives
    // up well before this limit ends the run.
    options.timeLimit = 120s;
    // Full leak checking makes a definite leak count as an error, and any error turns the exit
    // status into 99. No case expects 99, so it cannot pass for the program's own 0 or 1.
    auto result = cardroll::testing::RunProgram({"valgrind", "--leak-check=full", "--error-exitcode=99",
                                                 "--quiet", cardroll::testing::CardrollBinary()},
                                                options);
    EXPECT_TRUE(result.ExitedWith(run.exitCode)) << result.Describe() << "\n" << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(run.stdoutStart));
    // With --quiet valgrind writes only when it has something to report, and its lines start with
    // "==PID==". The program's own messages must therefore not contain "==" in these cases.
    EXPECT_EQ(result.err.find("=="), std::string::npos) << "valgrind reported:\n" << result.err;
    cardroll::testing::ExpectNoSecrets(result.err, {run.password});
  }
}

}  // namespace
