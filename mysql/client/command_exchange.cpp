#include "mysql/client/command_exchange.h"

#include "mysql/protocol/packets.h"

namespace mysql {
namespace {

CommandStep readStep() { return CommandStep::Read(); }
CommandStep doneStep() { return CommandStep::Done(); }

// An outcome handed over when the exchange asked for none: the driver is out of turn.
bool outOfTurn(Awaited awaited, Awaited expected) { return awaited != expected; }

// After the write that `awaited` names: the read of `next`, or the write's failure.
Result<CommandStep> readAfterWrite(Awaited& awaited, const Status& written, Awaited next) {
  if (outOfTurn(awaited, Awaited::kWrite)) {
    return MalformedPacket();
  }
  if (!written.ok()) {
    return written.error();
  }
  awaited = next;
  return readStep();
}

}  // namespace

std::string_view AwaitedName(Awaited awaited) {
  switch (awaited) {
    case Awaited::kWrite:
      return "the write";
    case Awaited::kOk:
      return "the OK";
    case Awaited::kResultHead:
      return "the result head";
    case Awaited::kLocalFileAnswer:
      return "the answer to the refused file";
    case Awaited::kRow:
      return "a row";
    case Awaited::kNothing:
      return "nothing";
  }
  return "?";
}

Error InvalidAnswer(std::string_view query, std::string_view why) {
  return Error(ErrorKind::kMalformed, "invalid answer to " + std::string(query) + ": " + std::string(why));
}

// --- The ping -----------------------------------------------------------------------------------

Result<CommandStep> PingExchange::Start() {
  command_ = protocol::BuildCommandPayload(protocol::kComPing, "");
  awaited_ = Awaited::kWrite;
  return CommandStep::Send(command_, true);
}

Result<CommandStep> PingExchange::Continue(const Status& written) {
  return readAfterWrite(awaited_, written, Awaited::kOk);
}

Result<CommandStep> PingExchange::Receive(const Result<protocol::Bytes>& packet) {
  if (!packet.ok()) {
    return packet.error();
  }
  if (outOfTurn(awaited_, Awaited::kOk)) {
    return MalformedPacket();
  }
  if (Status ok = protocol::ReadOkOrErr(*packet); !ok.ok()) {
    return std::move(ok).error();
  }
  awaited_ = Awaited::kNothing;
  return doneStep();
}

// --- A query and its head -----------------------------------------------------------------------

QueryExchange::QueryExchange(std::string_view text, bool keepTable)
    : command_(protocol::BuildCommandPayload(protocol::kComQuery, text)), reader_(keepTable) {}

QueryExchange QueryExchange::NextResultSet(bool keepTable) {
  QueryExchange head(keepTable);
  head.awaited_ = Awaited::kResultHead;
  return head;
}

Result<CommandStep> QueryExchange::Start() {
  if (command_.empty()) {
    return readStep();
  }
  awaited_ = Awaited::kWrite;
  return CommandStep::Send(command_, true);
}

Result<CommandStep> QueryExchange::Continue(const Status& written) {
  return readAfterWrite(awaited_, written, refused_ ? Awaited::kLocalFileAnswer : Awaited::kResultHead);
}

Result<CommandStep> QueryExchange::Receive(const Result<protocol::Bytes>& packet) {
  if (!packet.ok()) {
    return packet.error();
  }
  if (awaited_ == Awaited::kLocalFileAnswer) {
    awaited_ = Awaited::kNothing;
    return reader_.localFileRefusal();  // whatever the answer: no file was sent
  }
  if (outOfTurn(awaited_, Awaited::kResultHead)) {
    return MalformedPacket();
  }
  Result<ResultHeadReader::Progress> progress = reader_.Receive(*packet);
  if (!progress.ok()) {
    return std::move(progress).error();
  }
  switch (*progress) {
    case ResultHeadReader::Progress::kNeedMore:
      return readStep();
    case ResultHeadReader::Progress::kComplete:
      awaited_ = Awaited::kNothing;
      return doneStep();
    case ResultHeadReader::Progress::kLocalFileAsked:
      // An empty packet ends the (absent) file, in the sequence of the request.
      refused_ = true;
      awaited_ = Awaited::kWrite;
      return CommandStep::Send(std::string_view(), false);
  }
  return MalformedPacket();
}

// --- Rows and what is left ----------------------------------------------------------------------

RowsExchange::RowsExchange(const ResultHead& head, Use use, bool keepTable, std::string_view query)
    : use_(use), keepTable_(keepTable), query_(query), fields_(head.columns.size()) {
  if (std::optional<uint16_t> end = head.endStatus()) {
    // An OK in place of the column count: no rows, only what its status announces.
    (void)endResult(*end);
  }
}

Result<CommandStep> RowsExchange::startOther() {
  if (finished_) {
    return doneStep();
  }
  return followHead(nextHead_->Start());
}

Result<CommandStep> RowsExchange::Continue(const Status& written) {
  if (!nextHead_) {
    return MalformedPacket();
  }
  return followHead(nextHead_->Continue(written));
}

Result<CommandStep> RowsExchange::fail(Error error) {
  if (error.breaksConnection()) {
    finished_ = true;  // nothing more can be read
  }
  return error;
}

Result<CommandStep> RowsExchange::receiveOther(protocol::Bytes packet) {
  if (nextHead_) {
    return receiveHead(packet);
  }
  protocol::RowPacket row = protocol::ClassifyRowPacket(packet);
  switch (row.kind) {
    case protocol::RowPacket::Kind::kRow:
      if (use_ == Use::kEachRow) {
        // Not taken: it cannot be parsed. The framing is intact, so the rest can still be read.
        Status parsed = protocol::ParseTextRow(packet, fields_);
        return parsed.ok() ? Result<CommandStep>(MalformedPacket())
                           : Result<CommandStep>(std::move(parsed).error());
      }
      return use_ == Use::kSingleValue ? receiveValue(packet) : readStep();  // kDiscard
    case protocol::RowPacket::Kind::kEnd:
      if (use_ == Use::kSingleValue && !valueTaken_) {
        return InvalidAnswer(query_, "no row");
      }
      return endResult(row.status);
    case protocol::RowPacket::Kind::kErr:
      // The server ended the result with it: nothing of it is left.
      finished_ = true;
      return protocol::ParseErr(packet);
  }
  return MalformedPacket();
}

// The single value's row; a second row makes the answer ambiguous.
Result<CommandStep> RowsExchange::receiveValue(protocol::Bytes packet) {
  if (valueTaken_) {
    return InvalidAnswer(query_, "more than one row");
  }
  if (Status parsed = protocol::ParseTextRow(packet, fields_); !parsed.ok()) {
    return std::move(parsed).error();
  }
  valueTaken_ = true;
  if (!fields_.empty() && !fields_[0].isNull) {
    value_ = std::string(fields_[0].text);
  }
  return readStep();
}

Result<CommandStep> RowsExchange::endResult(uint16_t status) {
  if (use_ == Use::kSingleValue) {
    use_ = Use::kDiscard;  // the value is the first result's; the further ones are discarded
  }
  if ((status & protocol::kServerMoreResultsExist) == 0) {
    finished_ = true;
    return doneStep();
  }
  nextHead_.emplace(QueryExchange::NextResultSet(keepTable_));
  if (use_ == Use::kEachRow) {
    return doneStep();  // the cursor's rows have ended; the close reads the rest
  }
  return followHead(nextHead_->Start());
}

Result<CommandStep> RowsExchange::receiveHead(protocol::Bytes packet) {
  return followHead(nextHead_->Receive(Result<protocol::Bytes>(packet)));
}

// A further result set's head: once read, its rows follow (or its end, for an OK).
Result<CommandStep> RowsExchange::followHead(Result<CommandStep> step) {
  if (!step.ok()) {
    // An ERR, a refused file or a head that cannot be read: the result ends there.
    nextHead_.reset();
    finished_ = true;
    return std::move(step).error();
  }
  if (step->kind != CommandStep::Kind::kDone) {
    return step;
  }
  ResultHead head = nextHead_->TakeHead();
  nextHead_.reset();
  fields_.resize(head.columns.size());
  if (std::optional<uint16_t> end = head.endStatus()) {
    return endResult(*end);
  }
  return readStep();
}

}  // namespace mysql
