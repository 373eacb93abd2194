// The program under a sweep of address-space limits, from below what the loader needs up to what a
// TLS listing needs: wherever memory runs out, the run ends in one fatal report and exit status 1,
// never in std::terminate or a crash; below the loader's minimum the loader refuses on its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_server.h"

namespace {

using cardroll::testing::ProgramResult;
using cardroll::testing::RunOptions;
using cardroll::testing::ServerScript;
using cardroll::testing::SplitLines;
using cardroll::testing::StartsWithStamp;
using cardroll::testing::TestServer;

constexpr size_t kKiB = 1024;
constexpr size_t kLowest = 4 * 1024 * kKiB;    // far below what the libraries need
constexpr size_t kHighest = 96 * 1024 * kKiB;  // far above what a listing needs
constexpr size_t kStep = 16 * kKiB;

enum class Outcome { kLoaderRefused, kFatalReport, kListed, kOther };

// The loader's own refusals, before any code of ours runs: the kernel refusing the exec, ld.so's
// message for a library it cannot map, or its bare "out of memory" when no room is left for
// its own tables.
bool loaderRefused(const ProgramResult& run) {
  return run.ExitedWith(127) && (run.err.find("error while loading shared libraries") != std::string::npos ||
                                 run.err == "out of memory\n" || run.err.starts_with("cannot start "));
}

// Exit status 1, nothing on standard output, and one fatal line, the last, after no more than the
// client's own diagnostic lines.
bool oneFatalReport(const ProgramResult& run) {
  if (!run.ExitedWith(1) || !run.out.empty()) return false;
  std::vector<std::string> lines = SplitLines(run.err);
  if (lines.empty() || !StartsWithStamp(lines.back()) || !run.err.ends_with("\n")) return false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with("[mysql] ")) return false;
  }
  return true;
}

TEST(AddressSpaceTest, RunningOutOfMemoryAnywhereEndsInOneFatalReport) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow memory, so the "
                  "program cannot start under any RLIMIT_AS";
#endif
  ServerScript script;
  script.tls = true;
  script.cardQuery.result = cardroll::testing::NameResult(cardroll::testing::NumberedNames(50));
  auto server = TestServer::Start(script);
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(
      dir, R"({"User":"cards","Passwd":"secret","Net":"tcp","Addr":")" + server->address() +
               R"(","DBName":"cards","TLSConfig":"skip-verify","ReadTimeout":20000000000})");
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "Card " + std::to_string(i) + "\n";

  std::map<std::string, std::vector<size_t>> seen;  // outcome -> the limits (KiB) that gave it
  bool reachedOurCode = false;
  bool listed = false;
  for (size_t limit = kLowest; limit <= kHighest && !listed; limit += kStep) {
    RunOptions options;
    options.addressSpaceLimit = limit;
    ProgramResult run = cardroll::testing::RunCardroll(dir, options);
    std::string outcome;
    if (run.ExitedWith(0) && run.out == expected && run.err.empty()) {
      listed = true;
      outcome = "listed";
    } else if (oneFatalReport(run)) {
      reachedOurCode = true;
      outcome = "exit 1: " + SplitLines(run.err).back().substr(20);
    } else if (loaderRefused(run)) {
      EXPECT_FALSE(reachedOurCode) << "a loader's refusal above a limit that ran our code: " << limit / kKiB;
      outcome = "loader: " + SplitLines(run.err).back();
    } else if (run.KilledBy(SIGSEGV) && run.err.empty() && !reachedOurCode) {
      // ld.so dereferences a mapping it failed to make; nothing of ours has run below the first
      // limit that gave a report.
      outcome = "loader: killed by SIGSEGV";
    } else {
      ADD_FAILURE() << "under " << limit / kKiB << " KiB: " << run.Describe() << "\nstdout: " << run.out
                    << "\nstderr: " << run.err;
      outcome = "other: " + run.Describe();
    }
    seen[outcome].push_back(limit / kKiB);
  }
  EXPECT_TRUE(listed) << "no limit up to " << kHighest / kKiB << " KiB let the listing run";
  EXPECT_TRUE(reachedOurCode) << "no limit ran out of memory inside the program";
  for (const auto& [outcome, limits] : seen) {
    std::cout << limits.size() << " limits, " << limits.front() << ".." << limits.back()
              << " KiB: " << outcome << "\n";
  }
}

}  // namespace
