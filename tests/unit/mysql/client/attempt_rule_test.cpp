// The one rule for a failed attempt, as a table: error kind and connection state give the
// decision and what the user is told. The scripted-server tests show each row's effect on the wire.
#include <gtest/gtest.h>

#include <ostream>

#include "mysql/base/error.h"
#include "mysql/client/attempt_rule.h"
#include "tests/support/test_names.h"

namespace {

using mysql::AttemptDecision;
using mysql::AttemptState;
using mysql::AttemptStep;
using mysql::BreaksConnection;
using mysql::ChooseUserError;
using mysql::DecideAfterFailure;
using mysql::Error;
using mysql::ErrorKind;

constexpr AttemptDecision kKeep = AttemptDecision::kKeepConnection;
constexpr AttemptDecision kDrop = AttemptDecision::kDropConnection;
constexpr AttemptDecision kRetry = AttemptDecision::kRetryElsewhere;
constexpr AttemptDecision kEnd = AttemptDecision::kEndAttempts;

// What the user is told when the attempts end there (a repeated one: once none is left): the
// cause itself, or one of the texts of a lost connection.
constexpr const char* kCause = "the cause";
constexpr const char* kDriverBad = "driver: bad connection";
constexpr const char* kInvalid = "invalid connection";
constexpr const char* kBadNoWrite = "bad connection";

struct RuleCase {
  const char* name;
  ErrorKind kind;
  AttemptState state;
  AttemptDecision decision;
  const char* told;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

AttemptState at(AttemptStep step, bool commandWritten = false, bool rejectReadOnly = false) {
  return AttemptState{step, commandWritten, rejectReadOnly};
}

class AttemptRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AttemptRuleTest, DecidesFromKindAndStateAndTellsTheUser) {
  const RuleCase& c = GetParam();
  AttemptDecision decision = DecideAfterFailure(c.kind, c.state);
  EXPECT_EQ(decision, c.decision);
  Error told = ChooseUserError(Error(c.kind, kCause), c.state, decision);
  EXPECT_EQ(told.text(), c.told);
  // The kind still says whether the connection is lost; given up on, it reads as lost.
  EXPECT_EQ(told.breaksConnection(), BreaksConnection(c.kind) || decision == kRetry || decision == kDrop);
  // Chosen once where the failure happened, chosen again where the attempts end: the same answer.
  EXPECT_EQ(ChooseUserError(ChooseUserError(Error(c.kind, kCause), c.state), c.state, decision).text(),
            c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AttemptRuleTest,
    ::testing::Values(
        // An idle connection found closed or dead: nothing was sent, always another connection.
        RuleCase{"idle connection dead", ErrorKind::kBroken, at(AttemptStep::kTakeIdle), kRetry, kDriverBad},
        RuleCase{"idle connection timed out", ErrorKind::kTimeout, at(AttemptStep::kTakeIdle), kRetry,
                 kDriverBad},
        // A new connection: only a stream that broke before the greeting is tried again.
        RuleCase{"greeting broken", ErrorKind::kBroken, at(AttemptStep::kConnect), kRetry, kDriverBad},
        RuleCase{"dial failed", ErrorKind::kDial, at(AttemptStep::kConnect), kEnd, kCause},
        RuleCase{"greeting out of sequence", ErrorKind::kProtocol, at(AttemptStep::kConnect), kEnd, kCause},
        RuleCase{"greeting is an ERR packet", ErrorKind::kServer, at(AttemptStep::kConnect), kEnd, kCause},
        RuleCase{"greeting malformed", ErrorKind::kMalformed, at(AttemptStep::kConnect), kEnd, kCause},
        RuleCase{"protocol too old", ErrorKind::kRefused, at(AttemptStep::kConnect), kEnd, kCause},
        // After the greeting nothing of opening is repeated, not even a write that sent nothing.
        RuleCase{"login write sent nothing", ErrorKind::kNotSent, at(AttemptStep::kLogin), kEnd, kBadNoWrite},
        RuleCase{"login read broke", ErrorKind::kBroken, at(AttemptStep::kLogin, true), kEnd, kInvalid},
        RuleCase{"login refused", ErrorKind::kServer, at(AttemptStep::kLogin, true), kEnd, kCause},
        RuleCase{"TLS handshake failed", ErrorKind::kTls, at(AttemptStep::kLogin, true), kEnd, kCause},
        // The set-up statements after the login are commands, told as such, and never repeated.
        RuleCase{"setup statement read-only", ErrorKind::kReadOnly, at(AttemptStep::kSetUp, true, true), kEnd,
                 kCause},
        RuleCase{"setup statement sent nothing", ErrorKind::kNotSent, at(AttemptStep::kSetUp), kEnd,
                 kDriverBad},
        RuleCase{"setup statement answer broke", ErrorKind::kBroken, at(AttemptStep::kSetUp, true), kEnd,
                 kInvalid},
        // The verification ping is never repeated.
        RuleCase{"ping sent nothing", ErrorKind::kNotSent, at(AttemptStep::kPing), kDrop, kDriverBad},
        RuleCase{"ping answer broke", ErrorKind::kBroken, at(AttemptStep::kPing, true), kDrop, kInvalid},
        RuleCase{"ping refused", ErrorKind::kServer, at(AttemptStep::kPing, true), kKeep, kCause},
        RuleCase{"ping refused read-only", ErrorKind::kReadOnly, at(AttemptStep::kPing, true, true), kKeep,
                 kCause},
        // The query: repeated when nothing of it went out, or when rejectReadOnly refuses it.
        RuleCase{"query sent nothing", ErrorKind::kNotSent, at(AttemptStep::kQuery), kRetry, kDriverBad},
        RuleCase{"query answer broke", ErrorKind::kBroken, at(AttemptStep::kQuery, true), kDrop, kInvalid},
        RuleCase{"query local file answer sent nothing", ErrorKind::kNotSent, at(AttemptStep::kQuery, true),
                 kDrop, kBadNoWrite},
        RuleCase{"query answer timed out", ErrorKind::kTimeout, at(AttemptStep::kQuery, true), kDrop, kCause},
        RuleCase{"query answer out of sequence", ErrorKind::kProtocol, at(AttemptStep::kQuery, true), kDrop,
                 kCause},
        // Memory that ran out before the query went out is not found on another connection.
        RuleCase{"query out of memory before sending", ErrorKind::kNoMemory, at(AttemptStep::kQuery), kDrop,
                 kCause},
        RuleCase{"login out of memory", ErrorKind::kNoMemory, at(AttemptStep::kLogin, true), kEnd, kCause},
        RuleCase{"query too large", ErrorKind::kRefused, at(AttemptStep::kQuery), kKeep, kCause},
        RuleCase{"query local file refused", ErrorKind::kRefused, at(AttemptStep::kQuery, true), kKeep,
                 kCause},
        RuleCase{"query refused", ErrorKind::kServer, at(AttemptStep::kQuery, true, true), kKeep, kCause},
        RuleCase{"query read-only", ErrorKind::kReadOnly, at(AttemptStep::kQuery, true), kKeep, kCause},
        RuleCase{"query read-only rejected", ErrorKind::kReadOnly, at(AttemptStep::kQuery, true, true),
                 kRetry, kDriverBad},
        RuleCase{"query head malformed", ErrorKind::kMalformed, at(AttemptStep::kQuery, true), kKeep, kCause},
        // The rows: never repeated; the connection is kept while it is sound.
        RuleCase{"row read broke", ErrorKind::kBroken, at(AttemptStep::kRows, true), kDrop, kInvalid},
        RuleCase{"row malformed", ErrorKind::kMalformed, at(AttemptStep::kRows, true), kKeep, kCause},
        RuleCase{"row is an ERR packet", ErrorKind::kServer, at(AttemptStep::kRows, true, true), kKeep,
                 kCause},
        RuleCase{"row read-only", ErrorKind::kReadOnly, at(AttemptStep::kRows, true), kKeep, kCause},
        RuleCase{"row read-only rejected", ErrorKind::kReadOnly, at(AttemptStep::kRows, true, true), kDrop,
                 kDriverBad}),
    cardroll::testing::NameAfterCase());

// The read-only kind comes with the ERR packet itself, from its number.
TEST(AttemptRuleKinds, ServerErrorsAreReadOnlyOnlyFor1290And1792) {
  EXPECT_EQ(Error::Server(1290, "HY000", "read-only").kind(), ErrorKind::kReadOnly);
  EXPECT_EQ(Error::Server(1792, "25006", "read-only transaction").kind(), ErrorKind::kReadOnly);
  EXPECT_EQ(Error::Server(1045, "28000", "Access denied").kind(), ErrorKind::kServer);
  EXPECT_EQ(Error::Server(1290, "", "read-only").text(), "Error 1290: read-only");
}

}  // namespace
