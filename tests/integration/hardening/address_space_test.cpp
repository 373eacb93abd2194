// The program under every address-space limit, in 4 KiB steps, from the lowest at which the loader
// lets it start up to the first at which it lists, for each login method that computes with the
// crypto libraries: wherever memory runs out, the run ends in one fatal report and exit status 1,
// never in std::terminate or a crash. A step as fine as a page leaves no window of limits between
// two runs in which a failure could hide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::MariaDb;
using cardroll::testing::ProgramResult;
using cardroll::testing::RunOptions;
using cardroll::testing::ServerScript;
using cardroll::testing::SplitLines;
using cardroll::testing::StartsWithStamp;
using cardroll::testing::TestServer;

constexpr size_t kKiB = 1024;
constexpr size_t kStep = 4 * kKiB;                  // a page: the finest step a limit has
constexpr size_t kRefusedBelow = 1024 * kKiB;       // the libraries alone need more
constexpr size_t kStartsBelow = 512 * 1024 * kKiB;  // far above what a listing needs

// The loader's own refusals, before any code of ours runs: the kernel refusing the exec, ld.so's
// message for a library it cannot map, or its bare "out of memory" when no room is left for
// its own tables.
bool loaderRefused(const ProgramResult& run) {
  return run.ExitedWith(127) && (run.err.find("error while loading shared libraries") != std::string::npos ||
                                 run.err == "out of memory\n" || run.err.starts_with("cannot start "));
}

// Exit status 1, nothing on standard output, and exactly one fatal line, the last, after no more
// than the client's own diagnostic lines.
bool oneFatalReport(const ProgramResult& run) {
  if (!run.ExitedWith(1) || !run.out.empty() || !run.err.ends_with("\n")) return false;
  std::vector<std::string> lines = SplitLines(run.err);
  if (lines.empty() || !StartsWithStamp(lines.back())) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with("[mysql] ")) return false;
  }
  return true;
}

// A login to sweep: the server it talks to, kept alive for the sweep, and its config.json.
struct Login {
  std::unique_ptr<TestServer> server;  // none for the fixture
  std::string config;
  std::vector<std::string> environment;
};

Login fixtureLogin(const std::string& head, const std::string& rest = "") {
  std::string addr = rest.empty() ? MariaDb().tcpAddress() : MariaDb().localhostAddress();
  return {nullptr,
          R"({)" + head + R"(,"Net":"tcp","Addr":")" + addr +
              R"(","DBName":"cards","AllowNativePasswords":true)" + rest + "}",
          {}};
}

Login testServerLogin(const std::string& method, bool cached) {
  ServerScript script;
  script.account.method = method;
  script.account.cached = cached;
  script.cardQuery.result = cardroll::testing::NameResult(cardroll::testing::NumberedNames(50));
  Login login;
  login.server = TestServer::Start(script);
  login.config = R"({"User":"cards","Passwd":"secret","Net":"tcp","Addr":")" + login.server->address() +
                 R"(","DBName":"cards","ReadTimeout":20000000000,"MaxAllowedPacket":4194304})";
  return login;
}

struct SweepCase {
  std::string name;
  std::function<Login()> makeLogin;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

std::vector<SweepCase> sweepCases() {
  return {
      {"native_password", [] { return fixtureLogin(R"("User":"native_user","Passwd":"native-secret")"); }},
      {"ed25519", [] { return fixtureLogin(R"("User":"ed_user","Passwd":"ed-secret")"); }},
      {"tls_verified",
       [] {
         Login login = fixtureLogin(R"("User":"ssl_user","Passwd":"ssl-secret")", R"(,"TLSConfig":"true")");
         login.environment = {"SSL_CERT_FILE=" + MariaDb().caFile};
         return login;
       }},
      {"caching_sha2_fast_path", [] { return testServerLogin("caching_sha2_password", true); }},
      {"caching_sha2_full_with_rsa_key", [] { return testServerLogin("caching_sha2_password", false); }},
      {"sha256_with_rsa_key", [] { return testServerLogin("sha256_password", false); }},
  };
}

enum class Outcome { kLoaderRefused, kFatalReport, kListed, kOther };

class AddressSpaceTest : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow memory, so the "
                    "program cannot start under any RLIMIT_AS";
#endif
    login_ = GetParam().makeLogin();
    dir_ = cardroll::testing::MakeTempDir();
    cardroll::testing::WriteConfig(dir_, login_.config);
    ProgramResult unlimited = run(0);
    ASSERT_TRUE(unlimited.ExitedWith(0) && unlimited.err.empty() && !unlimited.out.empty())
        << "without a limit: " << unlimited.Describe() << "\n"
        << unlimited.err;
    listing_ = unlimited.out;
  }

  ProgramResult run(size_t limit) {
    RunOptions options;
    options.environment = login_.environment;
    options.environment.push_back("TZ=UTC");
    options.unset = {"SSL_CERT_DIR"};
    if (login_.environment.empty()) options.unset.push_back("SSL_CERT_FILE");
    options.addressSpaceLimit = limit;
    options.timeLimit = std::chrono::seconds(30);
    return cardroll::testing::RunCardroll(dir_, options);
  }

  Outcome classify(const ProgramResult& result) const {
    if (result.ExitedWith(0) && result.out == listing_ && result.err.empty()) return Outcome::kListed;
    if (oneFatalReport(result)) return Outcome::kFatalReport;
    if (loaderRefused(result)) return Outcome::kLoaderRefused;
    return Outcome::kOther;
  }

  // The lowest limit, to the step, at which the loader lets the program start.
  size_t findLoaderMinimum() {
    size_t refused = kRefusedBelow;
    size_t started = kStartsBelow;
    EXPECT_EQ(classify(run(refused)), Outcome::kLoaderRefused) << refused / kKiB << " KiB";
    EXPECT_NE(classify(run(started)), Outcome::kLoaderRefused) << started / kKiB << " KiB";
    while (started - refused > kStep) {
      size_t middle = refused + (started - refused) / 2 / kStep * kStep;
      (classify(run(middle)) == Outcome::kLoaderRefused ? refused : started) = middle;
    }
    return started;
  }

  Login login_;
  std::string dir_;
  std::string listing_;
};

TEST_P(AddressSpaceTest, EveryLimitEndsInTheLoadersRefusalOneFatalReportOrTheListing) {
  auto began = std::chrono::steady_clock::now();
  size_t minimum = findLoaderMinimum();
  std::map<std::string, std::vector<size_t>> seen;  // outcome -> the limits (KiB) that gave it
  bool listed = false;
  size_t runs = 0;
  for (size_t limit = minimum; limit < kStartsBelow && !listed; limit += kStep, ++runs) {
    ProgramResult result = run(limit);
    std::string outcome;
    switch (classify(result)) {
      case Outcome::kListed:
        listed = true;
        outcome = "listed";
        break;
      case Outcome::kFatalReport: {
        // The server is sound and patient: memory is all that can fail, whichever layer found it.
        std::string message = SplitLines(result.err).back().substr(20);
        EXPECT_EQ(message, "cannot allocate memory") << "under " << limit / kKiB << " KiB";
        outcome = "exit 1: " + message;
        break;
      }
      case Outcome::kLoaderRefused:
        outcome = "loader: " + SplitLines(result.err).back();
        break;
      case Outcome::kOther:
        ADD_FAILURE() << "under " << limit / kKiB << " KiB: " << result.Describe()
                      << "\nstdout: " << result.out << "\nstderr: " << result.err;
        outcome = "other: " + result.Describe();
        break;
    }
    seen[outcome].push_back(limit / kKiB);
  }
  EXPECT_TRUE(listed) << "no limit below " << kStartsBelow / kKiB << " KiB let the listing run";
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << GetParam().name << ": loader's minimum " << minimum / kKiB << " KiB, " << runs
            << " limits swept in " << seconds << " s\n";
  for (const auto& [outcome, limits] : seen) {
    std::cout << "  " << limits.size() << " limits, " << limits.front() << ".." << limits.back()
              << " KiB: " << outcome << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, AddressSpaceTest, ::testing::ValuesIn(sweepCases()),
                         cardroll::testing::NameAfterCase());

}  // namespace
