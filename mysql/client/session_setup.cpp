/*
 * Lists the setup statements in the constructor and then runs them one at a time. Each statement
 * has two phases: head_ reads the start of its result, then rest_ reads or discards what follows.
 * Continue and Receive hand every outcome to the phase in progress, and follow turns its answer
 * into the next step, the next phase or the next statement. The exchange is done when current_
 * passes the last statement.
 */
#include "mysql/client/session_setup.h"

#include "common/digits.h"
#include "mysql/base/quote.h"

namespace mysql {
namespace {

constexpr std::string_view kPacketLimitQuery = "SELECT @@max_allowed_packet";

Error invalidAnswer(std::string_view why) { return InvalidAnswer(kPacketLimitQuery, why); }

Error badPacketLimit(std::string_view answer) { return invalidAnswer(QuoteText(answer)); }

}  // namespace

// SET NAMES with each charset of the entry in turn, and then one SET for the other entries.
SessionSetupExchange::SessionSetupExchange(const ConnectionSettings& settings) : settings_(settings) {
  packetLimit_ = settings.maxAllowedPacket;
  // Zero or a negative setting counts as no limit given, and the server is asked before any other
  // statement runs.
  if (packetLimit_ <= 0) {
    statements_.push_back({Statement::Role::kPacketLimit, std::string(kPacketLimitQuery)});
  }
  std::string assignments;
  for (const auto& [name, value] : settings.params) {
    if (name != "charset") {
      assignments += assignments.empty() ? "SET " : ", ";
      assignments += name + " = " + value;
      continue;
    }
    for (size_t start = 0;;) {
      size_t comma = value.find(',', start);
      // For "utf8mb4,latin1" the comma is at 7, so the first pass takes "utf8mb4" and the second
      // starts at 8. No comma is found then, and the huge length makes substr take the whole tail.
      std::string statement = "SET NAMES " + value.substr(start, comma - start);
      if (!settings.collation.empty()) {
        statement += " COLLATE " + settings.collation;
      }
      statements_.push_back({Statement::Role::kSetNames, std::move(statement)});
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  if (!assignments.empty()) {
    // Added after the loop, so the SET NAMES statements stay next to each other; finishStatement
    // and failStatement look only at neighbours. Entries a=1 and b=2 give "SET a = 1, b = 2".
    statements_.push_back({Statement::Role::kSet, std::move(assignments)});
  }
}

Awaited SessionSetupExchange::awaited() const {
  if (rest_) {
    return rest_->awaited();
  }
  return head_ ? head_->awaited() : Awaited::kNothing;
}

Result<CommandStep> SessionSetupExchange::Start() {
  current_ = 0;
  return startStatement();
}

Result<CommandStep> SessionSetupExchange::startStatement() {
  // Both phases are cleared first, since a rest_ left from the previous statement would receive
  // the packets meant for the new head. At the end of the list this also makes awaited() give
  // kNothing.
  head_.reset();
  rest_.reset();
  if (current_ == statements_.size()) {
    return CommandStep::Done();
  }
  head_.emplace(statements_[current_].text, settings_.columnsWithAlias);
  return follow(head_->Start());
}

Result<CommandStep> SessionSetupExchange::Continue(const Status& written) {
  if (rest_) {
    return follow(rest_->Continue(written));
  }
  if (!head_) {
    return MalformedPacket();
  }
  return follow(head_->Continue(written));
}

Result<CommandStep> SessionSetupExchange::Receive(const Result<protocol::Bytes>& packet) {
  if (rest_) {
    return follow(rest_->Receive(packet));
  }
  if (!head_) {
    // With no statement in progress a packet is out of turn, while a failed read keeps its own
    // error.
    return packet.ok() ? Result<CommandStep>(MalformedPacket()) : Result<CommandStep>(packet.error());
  }
  return follow(head_->Receive(packet));
}

Result<CommandStep> SessionSetupExchange::follow(Result<CommandStep> step) {
  if (!step.ok()) {
    return failStatement(std::move(step).error());
  }
  if (step->kind != CommandStep::Kind::kDone) {
    return step;
  }
  // A finished step belongs to rest_ if it exists, otherwise to head_. If rest_ is done as soon as
  // it starts, the same call goes on to the next statement.
  if (rest_) {
    return finishStatement();
  }
  ResultHead head = head_->TakeHead();
  bool limit = statements_[current_].role == Statement::Role::kPacketLimit;
  // An answer without columns, a plain OK, is refused here too, so takePacketLimit can rely on a
  // single column.
  if (limit && head.columns.size() != 1) {
    // The caller drops the connection, so the rest of the result stays unread.
    return failStatement(invalidAnswer("expected one column"));
  }
  rest_.emplace(head, limit ? RowsExchange::Use::kSingleValue : RowsExchange::Use::kDiscard,
                settings_.columnsWithAlias, statements_[current_].text);
  return follow(rest_->Start());
}

Result<CommandStep> SessionSetupExchange::finishStatement() {
  const Statement& statement = statements_[current_];
  if (statement.role == Statement::Role::kPacketLimit) {
    // Must run before startStatement, which resets the rest_ that holds the answer.
    if (Status limit = takePacketLimit(); !limit.ok()) {
      return failStatement(std::move(limit).error());
    }
  }
  // The first charset accepted ends the SET NAMES.
  ++current_;
  // With the limit query at 0, charsets at 1 and 2 and the SET at 3, accepting charset 1 moves
  // current_ to 2 and then past it to 3.
  if (statement.role == Statement::Role::kSetNames) {
    while (current_ < statements_.size() && statements_[current_].role == Statement::Role::kSetNames) {
      ++current_;
    }
  }
  return startStatement();
}

// A refused SET NAMES gives way to the next charset, unless the connection broke.
Result<CommandStep> SessionSetupExchange::failStatement(Error error) {
  // In a list with charsets at 1 and 2 and a SET at 3, a refusal at 1 moves on to 2 and its error
  // is dropped; a refusal at 2 ends the setup with that error.
  bool another = current_ + 1 < statements_.size() &&
                 statements_[current_].role == Statement::Role::kSetNames &&
                 statements_[current_ + 1].role == Statement::Role::kSetNames;
  if (!another || error.breaksConnection()) {
    head_.reset();
    rest_.reset();
    return error;
  }
  ++current_;
  return startStatement();
}

Status SessionSetupExchange::takePacketLimit() {
  const std::optional<std::string>& answer = rest_->value();
  if (!answer) {
    return badPacketLimit("NULL");
  }
  // Digits only: no sign, and a value of at least 1, so that the limit (one less) cannot wrap.
  std::optional<uint64_t> limit = common::ParseDecimalDigits(*answer, INT64_MAX);
  if (!limit || *limit < 1) {
    return badPacketLimit(*answer);
  }
  // An answer of 67108864 gives a limit of 67108863, and an answer of 1 gives 0.
  packetLimit_ = static_cast<int64_t>(*limit) - 1;
  return {};
}

}  // namespace mysql
