#include "mysql/client/attempt_rule.h"

namespace mysql {

// An attempt is made again only when the server cannot have acted on it: an idle connection
// found closed or dead before it was lent, a new connection whose stream broke before its
// greeting arrived, or a query whose connection broke before any byte of it was written. With
// rejectReadOnly a query refused by a read-only server is sent again as well, elsewhere, and
// the refusing connection is dropped (also when the refusal comes in place of a row). Nothing
// else is repeated: not a login, not the verification ping. Otherwise the connection is kept
// when the error leaves it usable, and dropped when not; a new one, closed where it failed, ends
// the attempts.
AttemptDecision DecideAfterFailure(ErrorKind kind, const AttemptState& state) {
  bool broken = BreaksConnection(kind);
  bool refusedReadOnly = kind == ErrorKind::kReadOnly && state.rejectReadOnly;
  AttemptDecision ending = broken ? AttemptDecision::kDropConnection : AttemptDecision::kKeepConnection;
  switch (state.step) {
    case AttemptStep::kTakeIdle:
      return AttemptDecision::kRetryElsewhere;
    case AttemptStep::kConnect:
      // A server that answered wrongly (out of sequence, too old, refusing) would do so again.
      return kind == ErrorKind::kBroken ? AttemptDecision::kRetryElsewhere : AttemptDecision::kEndAttempts;
    case AttemptStep::kLogin:
    case AttemptStep::kSetUp:
      return AttemptDecision::kEndAttempts;
    case AttemptStep::kPing:
      return ending;
    case AttemptStep::kQuery:
      // Memory that ran out is not found on another connection.
      if ((broken && !state.commandWritten && kind != ErrorKind::kNoMemory) || refusedReadOnly) {
        return AttemptDecision::kRetryElsewhere;
      }
      return ending;
    case AttemptStep::kRows:
      return refusedReadOnly ? AttemptDecision::kDropConnection : ending;
  }
  return ending;
}

Error ChooseUserError(Error cause, const AttemptState& state, std::optional<AttemptDecision> ending) {
  bool soundDropped = ending == AttemptDecision::kDropConnection && !BreaksConnection(cause.kind());
  if (ending == AttemptDecision::kRetryElsewhere || soundDropped) {
    return Error::Broken(std::string(kDriverBadConnection));
  }
  bool command = state.step == AttemptStep::kPing || state.step == AttemptStep::kQuery ||
                 state.step == AttemptStep::kSetUp;
  switch (cause.kind()) {
    case ErrorKind::kNotSent:
      return Error(
          ErrorKind::kNotSent,
          std::string(command && !state.commandWritten ? kDriverBadConnection : kBadConnectionNoWrite));
    case ErrorKind::kBroken:
      return Error::Broken(
          std::string(state.step == AttemptStep::kConnect ? kDriverBadConnection : kInvalidConnection));
    default:
      return cause;
  }
}

}  // namespace mysql
