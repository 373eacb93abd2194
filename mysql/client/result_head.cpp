/*
 * Turns the first packets of a statement's answer into a ResultHead, one packet per Receive call.
 * The first packet decides the form: an OK completes the head at once, an ERR becomes the error, a
 * local-file request prepares a refusal, and otherwise it is read as the column count. Later
 * packets are column definitions, gathered until an EOF, when their number must equal the
 * announced count. The caller takes the head only after kComplete.
 */
#include "mysql/client/result_head.h"

#include <string_view>

#include "mysql/base/quote.h"

namespace mysql {
namespace {

// The prefix of a local-file name that asks for a registered reader rather than a file.
constexpr std::string_view kReaderPrefix = "Reader::";

Error columnCountMismatch(uint64_t announced, size_t described) {
  return Error(ErrorKind::kProtocol, "column count mismatch: the result announced " +
                                         std::to_string(announced) + " columns and described " +
                                         std::to_string(described));
}

// No file is ever sent.
Error refuseLocalFile(std::string_view name) {
  // The prefix counts only at the start or right after a slash: in "/data/Reader::x" it is found
  // at 6, behind a slash, and names reader 'x', while in "MyReader::x" it is found at 2, behind a
  // 'y', and the name is treated as a file.
  for (size_t at = name.find(kReaderPrefix); at != std::string_view::npos;
       at = name.find(kReaderPrefix, at + 1)) {
    if (at == 0 || name[at - 1] == '/') {
      return Error::Refused("reader '" + EscapeControls(name.substr(at + kReaderPrefix.size())) +
                            "' is not registered");
    }
  }
  size_t first = name.find_first_not_of('"');
  size_t last = name.find_last_not_of('"');
  // A name that is empty or nothing but quotes has no first position and gives an empty file name.
  std::string_view file = first == std::string_view::npos ? "" : name.substr(first, last - first + 1);
  return Error::Refused("local file '" + EscapeControls(file) + "' is not registered");
}

}  // namespace

Result<ResultHeadReader::Progress> ResultHeadReader::Receive(protocol::Bytes packet) {
  if (!started_) {
    started_ = true;
    return receiveFirst(packet);
  }
  return receiveColumn(packet);
}

Result<ResultHeadReader::Progress> ResultHeadReader::receiveFirst(protocol::Bytes packet) {
  if (protocol::IsOk(packet)) {
    Result<protocol::OkPacket> ok = protocol::ParseOk(packet);
    if (!ok.ok()) {
      return std::move(ok).error();
    }
    head_.status = ok->status;
    return Progress::kComplete;
  }
  if (protocol::IsErr(packet)) {
    return protocol::ParseErr(packet);
  }
  if (!packet.empty() && packet[0] == protocol::kLocalInfileHeader) {
    localFileRefusal_ = refuseLocalFile(protocol::ReadLocalInfileName(packet));
    return Progress::kLocalFileAsked;
  }
  Result<uint64_t> count = protocol::ParseColumnCount(packet);
  if (!count.ok()) {
    return count.error().withKind(ErrorKind::kProtocol);
  }
  announced_ = *count;
  return Progress::kNeedMore;
}

Result<ResultHeadReader::Progress> ResultHeadReader::receiveColumn(protocol::Bytes packet) {
  if (protocol::IsEof(packet)) {
    if (head_.columns.size() != announced_) {
      return columnCountMismatch(announced_, head_.columns.size());
    }
    return Progress::kComplete;
  }
  // Checked before parsing: with 2 announced, a third definition fails as "described 3", so the
  // columns never outgrow the count.
  if (head_.columns.size() == announced_) {
    return columnCountMismatch(announced_, head_.columns.size() + 1);
  }
  Result<protocol::ColumnDefinition> column = protocol::ParseColumnDefinition(packet, keepTable_);
  if (!column.ok()) {
    return column.error().withKind(ErrorKind::kProtocol);
  }
  head_.columns.push_back(std::move(*column));
  return Progress::kNeedMore;
}

}  // namespace mysql
