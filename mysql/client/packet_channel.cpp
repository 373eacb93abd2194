#include "mysql/client/packet_channel.h"

#include <cstring>

#include "mysql/protocol/packets.h"

namespace mysql {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr std::string_view kClosedRead = "read on a closed connection";
constexpr std::string_view kClosedWrite = "write on a closed connection";

}  // namespace

PacketChannel::PacketChannel(NetConn conn, std::shared_ptr<Logger> logger)
    : conn_(std::move(conn)), logger_(std::move(logger)), buffer_(kReadChunk) {}

void PacketChannel::Close() {
  if (Status closed = conn_.Close(); !closed.ok()) {
    MYSQL_LOG(*logger_, closed.error().text());
  }
}

Error PacketChannel::brokenRead(const Error& cause) {
  MYSQL_LOG(*logger_, cause.text());
  Close();
  return Error::Broken(cause.text());
}

Status PacketChannel::fill(size_t needed) {
  if (end_ - begin_ >= needed) {
    return {};
  }
  // Keep the unread bytes at the front so that a whole packet fits in one contiguous view.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < needed) {
    buffer_.resize(std::max(needed, buffer_.size() * 2));
  }
  while (end_ < needed) {
    if (!conn_.isOpen()) {
      return Error::Broken(std::string(kClosedRead));
    }
    Result<size_t> count = conn_.ReadSome(buffer_.data() + end_, buffer_.size() - end_);
    if (!count.ok()) {
      return brokenRead(count.error());
    }
    if (*count == 0) {
      return brokenRead(Error::Broken(std::string(kUnexpectedEof)));
    }
    end_ += *count;
  }
  return {};
}

protocol::Bytes PacketChannel::takeFrame(uint32_t length) {
  const uint8_t* payload = buffer_.data() + begin_ + protocol::kHeaderSize;
  begin_ += protocol::kHeaderSize + length;
  return protocol::Bytes(payload, length);
}

Result<protocol::Bytes> PacketChannel::ReadPacket() {
  // The common case, a whole single-frame packet already buffered, takes no further checks; any
  // other case (short buffer, wrong sequence, empty or split packet) goes the full way.
  if (end_ - begin_ >= protocol::kHeaderSize) {
    protocol::PacketHeader header = protocol::ParsePacketHeader(buffer_.data() + begin_);
    if (header.sequence == sequence_ && header.length != 0 && header.length < protocol::kMaxFramePayload &&
        end_ - begin_ >= protocol::kHeaderSize + header.length) {
      ++sequence_;
      return takeFrame(header.length);
    }
  }
  return readFrames();
}

Result<protocol::Bytes> PacketChannel::readFrames() {
  joined_.clear();
  bool continued = false;
  while (true) {
    if (Status status = fill(protocol::kHeaderSize); !status.ok()) {
      return status.error();
    }
    protocol::PacketHeader header = protocol::ParsePacketHeader(buffer_.data() + begin_);
    if (header.sequence != sequence_) {
      Close();
      return Error(ErrorKind::kProtocol,
                   std::string(header.sequence > sequence_ ? kOutOfSyncAbove : kOutOfSyncBelow));
    }
    ++sequence_;
    if (header.length == 0 && !continued) {
      return brokenRead(MalformedPacket());
    }
    if (joined_.size() + header.length > readLimit_.bytes) {
      return brokenRead(
          Error(ErrorKind::kProtocol, "packet from the server larger than " + std::string(readLimit_.name)));
    }
    if (Status status = fill(protocol::kHeaderSize + header.length); !status.ok()) {
      return status.error();
    }
    protocol::Bytes frame = takeFrame(header.length);
    bool last = header.length < protocol::kMaxFramePayload;
    if (last && !continued) {
      return frame;
    }
    joined_.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    continued = true;
    if (last) {
      return protocol::Bytes(reinterpret_cast<const uint8_t*>(joined_.data()), joined_.size());
    }
  }
}

Status PacketChannel::WritePacket(std::string_view payload) {
  if (static_cast<int64_t>(payload.size()) > packetLimit_) {
    return Error::Refused(std::string(kPacketTooLarge));
  }
  if (!conn_.isOpen()) {
    return Error(ErrorKind::kNotSent, std::string(kClosedWrite));
  }
  outgoing_.clear();
  sequence_ = protocol::AppendFramed(outgoing_, payload, sequence_);
  NetConn::WriteOutcome outcome =
      conn_.WriteAll(reinterpret_cast<const uint8_t*>(outgoing_.data()), outgoing_.size());
  commandWritten_ = commandWritten_ || outcome.written > 0;
  if (!outcome.error) {
    return {};
  }
  Close();
  MYSQL_LOG(*logger_, outcome.error->text());
  return Error(outcome.written == 0 ? ErrorKind::kNotSent : ErrorKind::kBroken, outcome.error->text());
}

}  // namespace mysql
