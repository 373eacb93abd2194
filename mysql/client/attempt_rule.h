// The one rule for a failed attempt: try again on another connection, or end the attempts and
// keep or drop the connection.
#pragma once

#include <cstdint>

#include "mysql/base/error.h"

namespace mysql {

// Where an attempt stood when it failed.
enum class AttemptStep : uint8_t {
  kTakeIdle,  // checking an idle connection before lending it
  kConnect,   // making a new connection: the dial and the server's greeting
  kLogin,     // a new connection after its greeting: TLS, authentication, setup statements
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
};

AttemptDecision DecideAfterFailure(ErrorKind kind, const AttemptState& state);

}  // namespace mysql
