// An exception that nothing catches, on the main thread or another, ends the program with the one
// fatal line and exit status 1, never by std::terminate's abort.
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "database/fatal_report.h"
#include "tests/support/test_names.h"

namespace database {
namespace {

struct EscapeCase {
  std::string name;
  void (*thrower)();
  void (*escape)(void (*thrower)());
  std::string message;  // as the fatal line gives it
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// The death test catches what escapes its statement on its own thread, so the exceptions escape
// where nothing can catch them: from a thread's function, or through noexcept.
[[noreturn]] void throwRuntimeError() { throw std::runtime_error("message digest failed"); }
[[noreturn]] void throwBadAlloc() { throw std::bad_alloc(); }
[[noreturn]] void throwNumber() { throw 42; }
void onAnotherThread(void (*thrower)()) { std::thread(thrower).join(); }
void throughNoexcept(void (*thrower)()) noexcept { thrower(); }
void terminateWithoutException() { std::terminate(); }

class EscapedExceptionTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedExceptionTest, EndsInOneFatalLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EscapeCase& c = GetParam();
  EXPECT_EXIT(
      {
        ReportFatalWhenMemoryRunsOut();
        ReportFatalWhenExceptionEscapes();
        c.escape(c.thrower);
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + c.message + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapedExceptionTest,
    ::testing::Values(
        EscapeCase{"a standard exception", throwRuntimeError, onAnotherThread, "message digest failed"},
        EscapeCase{"bad_alloc", throwBadAlloc, onAnotherThread, "cannot allocate memory"},
        EscapeCase{"not a standard exception", throwNumber, onAnotherThread, "an exception of unknown type"},
        EscapeCase{"through noexcept", throwRuntimeError, throughNoexcept, "message digest failed"},
        EscapeCase{"bad_alloc through noexcept", throwBadAlloc, throughNoexcept, "cannot allocate memory"},
        EscapeCase{"terminate called directly", nullptr, [](void (*)()) { terminateWithoutException(); },
                   "terminated without an exception"}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace database
