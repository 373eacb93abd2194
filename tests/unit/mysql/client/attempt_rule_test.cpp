// The one rule for a failed attempt, as a table: error kind and connection state give the
// decision. The scripted-server tests show each row's effect on the wire.
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/base/error.h"
#include "mysql/client/attempt_rule.h"
#include "tests/support/test_names.h"

namespace {

using mysql::AttemptDecision;
using mysql::AttemptState;
using mysql::AttemptStep;
using mysql::DecideAfterFailure;
using mysql::Error;
using mysql::ErrorKind;

constexpr AttemptDecision kKeep = AttemptDecision::kKeepConnection;
constexpr AttemptDecision kDrop = AttemptDecision::kDropConnection;
constexpr AttemptDecision kRetry = AttemptDecision::kRetryElsewhere;

struct RuleCase {
  const char* name;
  ErrorKind kind;
  AttemptState state;
  AttemptDecision decision;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

AttemptState at(AttemptStep step, bool commandWritten = false, bool rejectReadOnly = false) {
  return AttemptState{step, commandWritten, rejectReadOnly};
}

class AttemptRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AttemptRuleTest, DecidesFromKindAndState) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(DecideAfterFailure(c.kind, c.state), c.decision);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AttemptRuleTest,
    ::testing::Values(
        // An idle connection found closed or dead: nothing was sent, always another connection.
        RuleCase{"idle connection dead", ErrorKind::kBroken, at(AttemptStep::kTakeIdle), kRetry},
        RuleCase{"idle connection timed out", ErrorKind::kTimeout, at(AttemptStep::kTakeIdle), kRetry},
        // A new connection: only a stream that broke before the greeting is tried again.
        RuleCase{"greeting broken", ErrorKind::kBroken, at(AttemptStep::kConnect), kRetry},
        RuleCase{"dial failed", ErrorKind::kDial, at(AttemptStep::kConnect), kDrop},
        RuleCase{"greeting out of sequence", ErrorKind::kProtocol, at(AttemptStep::kConnect), kDrop},
        RuleCase{"greeting is an ERR packet", ErrorKind::kServer, at(AttemptStep::kConnect), kDrop},
        RuleCase{"greeting malformed", ErrorKind::kMalformed, at(AttemptStep::kConnect), kDrop},
        RuleCase{"protocol too old", ErrorKind::kRefused, at(AttemptStep::kConnect), kDrop},
        // After the greeting nothing of opening is repeated, not even a write that sent nothing.
        RuleCase{"login write sent nothing", ErrorKind::kBroken, at(AttemptStep::kLogin), kDrop},
        RuleCase{"login read broke", ErrorKind::kBroken, at(AttemptStep::kLogin, true), kDrop},
        RuleCase{"login refused", ErrorKind::kServer, at(AttemptStep::kLogin, true), kDrop},
        RuleCase{"TLS handshake failed", ErrorKind::kTls, at(AttemptStep::kLogin, true), kDrop},
        RuleCase{"setup statement read-only", ErrorKind::kReadOnly, at(AttemptStep::kLogin, true, true),
                 kDrop},
        // The verification ping is never repeated.
        RuleCase{"ping sent nothing", ErrorKind::kBroken, at(AttemptStep::kPing), kDrop},
        RuleCase{"ping answer broke", ErrorKind::kBroken, at(AttemptStep::kPing, true), kDrop},
        RuleCase{"ping refused", ErrorKind::kServer, at(AttemptStep::kPing, true), kKeep},
        RuleCase{"ping refused read-only", ErrorKind::kReadOnly, at(AttemptStep::kPing, true, true), kKeep},
        // The query: repeated when nothing of it went out, or when rejectReadOnly refuses it.
        RuleCase{"query sent nothing", ErrorKind::kBroken, at(AttemptStep::kQuery), kRetry},
        RuleCase{"query answer broke", ErrorKind::kBroken, at(AttemptStep::kQuery, true), kDrop},
        RuleCase{"query answer timed out", ErrorKind::kTimeout, at(AttemptStep::kQuery, true), kDrop},
        RuleCase{"query answer out of sequence", ErrorKind::kProtocol, at(AttemptStep::kQuery, true), kDrop},
        RuleCase{"query too large", ErrorKind::kRefused, at(AttemptStep::kQuery), kKeep},
        RuleCase{"query local file refused", ErrorKind::kRefused, at(AttemptStep::kQuery, true), kKeep},
        RuleCase{"query refused", ErrorKind::kServer, at(AttemptStep::kQuery, true, true), kKeep},
        RuleCase{"query read-only", ErrorKind::kReadOnly, at(AttemptStep::kQuery, true), kKeep},
        RuleCase{"query read-only rejected", ErrorKind::kReadOnly, at(AttemptStep::kQuery, true, true),
                 kRetry},
        RuleCase{"query head malformed", ErrorKind::kMalformed, at(AttemptStep::kQuery, true), kKeep},
        // The rows: never repeated; the connection is kept while it is sound.
        RuleCase{"row read broke", ErrorKind::kBroken, at(AttemptStep::kRows, true), kDrop},
        RuleCase{"row malformed", ErrorKind::kMalformed, at(AttemptStep::kRows, true), kKeep},
        RuleCase{"row is an ERR packet", ErrorKind::kServer, at(AttemptStep::kRows, true, true), kKeep},
        RuleCase{"row read-only", ErrorKind::kReadOnly, at(AttemptStep::kRows, true), kKeep},
        RuleCase{"row read-only rejected", ErrorKind::kReadOnly, at(AttemptStep::kRows, true, true), kDrop}),
    cardroll::testing::NameAfterCase());

// The read-only kind comes with the ERR packet itself, from its number.
TEST(AttemptRuleKinds, ServerErrorsAreReadOnlyOnlyFor1290And1792) {
  EXPECT_EQ(Error::Server(1290, "HY000", "read-only").kind(), ErrorKind::kReadOnly);
  EXPECT_EQ(Error::Server(1792, "25006", "read-only transaction").kind(), ErrorKind::kReadOnly);
  EXPECT_EQ(Error::Server(1045, "28000", "Access denied").kind(), ErrorKind::kServer);
  EXPECT_EQ(Error::Server(1290, "", "read-only").text(), "Error 1290: read-only");
}

}  // namespace
