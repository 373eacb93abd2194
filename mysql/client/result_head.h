// The head of a text result read from its packets, without I/O: an OK, an ERR, a local-file
// request, or the column count, the column definitions and the EOF after them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/results.h"

namespace mysql {

// The head of a text result: its columns. A count of zero means the statement returned an OK.
struct ResultHead {
  std::vector<protocol::ColumnDefinition> columns;
  uint16_t status = 0;  // of the OK packet when there are no columns

  // The status the result ended with, when it has no rows to read: the OK's.
  std::optional<uint16_t> endStatus() const {
    return columns.empty() ? std::optional<uint16_t>(status) : std::nullopt;
  }
};

class ResultHeadReader {
 public:
  enum class Progress : uint8_t {
    kNeedMore,        // hand it the next packet
    kComplete,        // take the head
    kLocalFileAsked,  // the server asks for a file, which is refused (localFileRefusal)
  };

  // `keepTable`: column definitions keep their table name.
  explicit ResultHeadReader(bool keepTable) : keepTable_(keepTable) {}

  // The next packet of the head. An ERR is the server's error; a column count or definition that
  // cannot be read, or fewer or more definitions than announced, is a kProtocol error: the rest
  // of the result cannot be found, so the connection is unusable.
  Result<Progress> Receive(protocol::Bytes packet);

  ResultHead TakeHead() { return std::move(head_); }
  // The error that answers a local-file request, naming the file or reader asked for.
  const Error& localFileRefusal() const { return localFileRefusal_; }

 private:
  Result<Progress> receiveFirst(protocol::Bytes packet);
  Result<Progress> receiveColumn(protocol::Bytes packet);

  bool keepTable_;
  bool started_ = false;
  uint64_t announced_ = 0;
  ResultHead head_;
  Error localFileRefusal_;
};

}  // namespace mysql
