// The commands after the login as conversations of packets, without I/O, as the login is: the
// ping, a text query and the head of its result, the rows and what is left of a result, and the
// single value of a one-row answer. Each starts with Start(), takes the outcome of every write
// (Continue) and every read (Receive), says what to do next, and names what it awaits.
// Connection moves the bytes; tests drive the exchanges from byte vectors.
// They return the cause of a failure alone: what the user is told is chosen by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/client/exchange_step.h"
#include "mysql/client/result_head.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/results.h"

namespace mysql {

struct CommandStep {
  using Kind = StepKind;  // never kStartTls
  Kind kind = Kind::kRead;
  std::string_view packet;     // of kSend: valid until the exchange is asked again
  bool startsCommand = false;  // of kSend: a new command, numbered from sequence number 0

  static CommandStep Read() { return {Kind::kRead, {}, false}; }
  static CommandStep Done() { return {Kind::kDone, {}, false}; }
  static CommandStep Send(std::string_view packet, bool startsCommand) {
    return {Kind::kSend, packet, startsCommand};
  }
};

// What an exchange waits for next, as the fault tests and diagnostics name it.
enum class Awaited : uint8_t {
  kWrite,            // the outcome of the packet it asked to send
  kOk,               // the ping's OK
  kResultHead,       // the column count (or OK, ERR, local-file request) and the definitions
  kLocalFileAnswer,  // the server's answer to the empty packet that refuses a file
  kRow,              // a row or the end of the rows
  kNothing,          // done
};
std::string_view AwaitedName(Awaited awaited);

// The answer to `query` is not what the client asked for.
Error InvalidAnswer(std::string_view query, std::string_view why);

// The ping: COM_PING, then the server's OK.
class PingExchange {
 public:
  Result<CommandStep> Start();
  Result<CommandStep> Continue(const Status& written);
  Result<CommandStep> Receive(const Result<protocol::Bytes>& packet);
  Awaited awaited() const { return awaited_; }

 private:
  std::string command_;
  Awaited awaited_ = Awaited::kWrite;
};

// A text query and the head of its result; or, made with the head of a further result set, just
// that head. A local-file request is answered with an empty packet (no file is ever sent), the
// server's answer read and dropped, and the refusal is the exchange's failure.
class QueryExchange {
 public:
  // `keepTable`: column definitions keep their table name.
  QueryExchange(std::string_view text, bool keepTable);
  // The head of the next result set, the command having been sent before.
  static QueryExchange NextResultSet(bool keepTable);

  Result<CommandStep> Start();
  Result<CommandStep> Continue(const Status& written);
  Result<CommandStep> Receive(const Result<protocol::Bytes>& packet);
  Awaited awaited() const { return awaited_; }

  // Once done.
  ResultHead TakeHead() { return reader_.TakeHead(); }

 private:
  explicit QueryExchange(bool keepTable) : reader_(keepTable) {}

  std::string command_;  // empty for a further result set
  ResultHeadReader reader_;
  Awaited awaited_ = Awaited::kWrite;
  bool refused_ = false;  // a local-file request came and was answered with nothing
};

// The rows of a result whose head has been read, and the further result sets that its end
// announces. One row loop, three uses: stop at each row (the cursor), discard every row up to
// the end of the last result set (the drain), or take the one value of a one-row answer.
class RowsExchange {
 public:
  enum class Use : uint8_t { kEachRow, kDiscard, kSingleValue };

  // `query`, of kSingleValue: named when the answer holds no row or more than one.
  RowsExchange(const ResultHead& head, Use use, bool keepTable, std::string_view query = {});

  // From now on every row left is discarded, and the further result sets after it.
  void DiscardRest() { use_ = Use::kDiscard; }

  Result<CommandStep> Start() {
    onRow_ = false;
    if (finished_ || nextHead_) {
      return startOther();
    }
    return CommandStep::Read();
  }
  Result<CommandStep> Continue(const Status& written);
  // The rows' loop.
  Result<CommandStep> Receive(const Result<protocol::Bytes>& packet) {
    if (!packet.ok()) {
      return fail(packet.error());
    }
    if (awaitsRow() && TakeRow(*packet)) {
      return CommandStep::Done();
    }
    return receiveOther(*packet);
  }
  // The row case of Receive without a step, for the cursor's common case, while awaitsRow():
  // whether `packet` is a row, now parsed into fields(). Anything else, also a row that cannot be
  // parsed, is Receive's.
  bool TakeRow(protocol::Bytes packet) {
    onRow_ = protocol::ClassifyRowPacket(packet).kind == protocol::RowPacket::Kind::kRow &&
             protocol::ParseTextRow(packet, fields_).ok();
    return onRow_;
  }
  // The next packet is a row or the end of the rows, and the cursor wants each row.
  bool awaitsRow() const { return use_ == Use::kEachRow && !finished_ && !nextHead_; }
  Awaited awaited() const {
    return finished_ ? Awaited::kNothing : nextHead_ ? nextHead_->awaited() : Awaited::kRow;
  }

  // After a kDone of kEachRow: whether a row came (else the rows of the result have ended).
  bool onRow() const { return onRow_; }
  std::span<protocol::FieldView> fields() { return fields_; }
  std::span<const protocol::FieldView> fields() const { return fields_; }
  // Nothing of the result is left on the connection.
  bool finished() const { return finished_; }
  // Of kSingleValue, once done: the value, nullopt for NULL.
  const std::optional<std::string>& value() const { return value_; }

 private:
  Result<CommandStep> startOther();
  Result<CommandStep> fail(Error error);
  Result<CommandStep> receiveOther(protocol::Bytes packet);
  Result<CommandStep> receiveValue(protocol::Bytes packet);
  // The end of a result: of the rows' EOF or of a head that was an OK.
  Result<CommandStep> endResult(uint16_t status);
  Result<CommandStep> receiveHead(protocol::Bytes packet);
  Result<CommandStep> followHead(Result<CommandStep> step);

  Use use_;
  bool keepTable_;
  std::string_view query_;
  std::vector<protocol::FieldView> fields_;
  bool onRow_ = false;
  bool finished_ = false;
  bool valueTaken_ = false;
  std::optional<std::string> value_;
  std::optional<QueryExchange> nextHead_;  // while the head of a further result set is read
};

}  // namespace mysql
