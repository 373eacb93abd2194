// The one rule for a failed attempt: try again on another connection, or end the attempts and
// keep or drop the connection; and the one choice of what the user is told.
#pragma once

#include <cstdint>
#include <optional>

#include "mysql/base/error.h"

namespace mysql {

// Where an attempt stood when it failed.
enum class AttemptStep : uint8_t {
  kTakeIdle,  // checking an idle connection before lending it
  kConnect,   // making a new connection: the dial and the server's greeting
  kLogin,     // a new connection after its greeting: TLS, authentication
  kSetUp,     // a new connection's statements after its login: told as commands, never repeated
  kPing,      // the verification command
  kQuery,     // the query command and the head of its result
  kRows,      // the rows of a result, read through its cursor
};

// The connection's state at the failure, besides the error's kind.
struct AttemptState {
  AttemptStep step = AttemptStep::kQuery;
  bool commandWritten = false;  // some byte of the command had gone out on the connection
  bool rejectReadOnly = false;  // the setting of the handle
};

enum class AttemptDecision : uint8_t {
  kKeepConnection,  // end the attempts with the error; the connection goes back to the idle ones
  kDropConnection,  // end the attempts with the error; the connection is closed and forgotten
  kRetryElsewhere,  // close the connection and make the attempt again on another one
  kEndAttempts,     // end the attempts with the error; the new connection has already been closed
};

AttemptDecision DecideAfterFailure(ErrorKind kind, const AttemptState& state);

// The error the user is given for `cause`, a failure at `state`: a read that broke reads
// "invalid connection" ("driver: bad connection" at the greeting), a write that sent nothing
// "bad connection" ("driver: bad connection" when nothing of a command had gone out); any other
// cause is told as it is. `ending`, when the attempts end there, is the rule's decision on it:
// out of attempts (kRetryElsewhere) or a sound connection dropped, the user hears of a bad
// connection. The same state gives the same answer again, so a cause already chosen passes.
Error ChooseUserError(Error cause, const AttemptState& state,
                      std::optional<AttemptDecision> ending = std::nullopt);

}  // namespace mysql
