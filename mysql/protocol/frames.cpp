/*
 * Cuts a byte stream into packets and wraps payloads in frames. When bytes are short, the reader
 * notes in needed_ how many it must have, Space() makes room for them, and the next call goes on
 * from the state kept between calls. A packet of one frame is viewed in place in buffer_; one that
 * spans frames is copied into joined_.
 */
#include "mysql/protocol/frames.h"

#include <algorithm>
#include <cstring>

namespace mysql::protocol {

std::span<uint8_t> FrameReader::Space() {
  // Keep the unread bytes at the front so that a whole frame fits in one contiguous view.
  if (begin_ > 0) {
    // The move can overwrite the frame that packet() views, so the caller must be done with it.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < needed_) {
    buffer_.resize(std::max(needed_, buffer_.size() * 2));
  }
  return std::span<uint8_t>(buffer_).subspan(end_);
}

Bytes FrameReader::takeFrame(uint32_t length) {
  const uint8_t* payload = buffer_.data() + begin_ + kHeaderSize;
  begin_ += kHeaderSize + length;
  return Bytes(payload, length);
}

FrameReader::Progress FrameReader::fail(Error fault) {
  fault_ = std::move(fault);
  return Progress::kFault;
}

FrameReader::Progress FrameReader::nextByTheFullWay(uint8_t& sequence) {
  // No packet is under way, so the last joined one, which packet_ may still view, can go.
  if (!continued_ && header_.length == kNoHeader) {
    joined_.clear();
  }
  while (true) {
    if (header_.length == kNoHeader) {
      if (end_ - begin_ < kHeaderSize) {
        needed_ = kHeaderSize;
        return Progress::kNeedMore;
      }
      PacketHeader header = ParsePacketHeader(buffer_.data() + begin_);
      if (header.sequence != sequence) {
        return fail(Error(ErrorKind::kProtocol,
                          std::string(header.sequence > sequence ? kOutOfSyncAbove : kOutOfSyncBelow)));
      }
      ++sequence;
      // An empty frame is valid only after a full one: a payload of exactly kMaxFramePayload bytes
      // ends with it.
      if (header.length == 0 && !continued_) {
        return fail(Error::Broken(std::string(kMalformedPacket)));
      }
      if (joined_.size() + header.length > limit_.bytes) {
        return fail(Error::Broken("packet from the server larger than " + std::string(limit_.name)));
      }
      // Kept while the payload is incomplete, so that a later call neither checks nor counts this
      // frame's sequence number twice.
      header_ = header;
    }
    if (end_ - begin_ < kHeaderSize + header_.length) {
      needed_ = kHeaderSize + header_.length;
      return Progress::kNeedMore;
    }
    uint32_t length = header_.length;
    header_.length = kNoHeader;
    Bytes frame = takeFrame(length);
    bool last = length < kMaxFramePayload;
    if (last && !continued_) {
      packet_ = frame;
      return Progress::kPacket;
    }
    joined_.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    continued_ = !last;
    if (last) {
      packet_ = Bytes(reinterpret_cast<const uint8_t*>(joined_.data()), joined_.size());
      return Progress::kPacket;
    }
  }
}

// The returned view points into frames_ and lasts until the next call.
Result<std::string_view> FrameWriter::Frame(std::string_view payload, uint8_t& sequence, int64_t limit) {
  if (static_cast<int64_t>(payload.size()) > limit) {
    return Error::Refused(std::string(kPacketTooLarge));
  }
  frames_.clear();
  sequence = AppendFramed(frames_, payload, sequence);
  return std::string_view(frames_);
}

Error ClassifyWriteFailure(size_t written, const Error& cause) {
  return Error(written == 0 ? ErrorKind::kNotSent : ErrorKind::kBroken, cause.text());
}

}  // namespace mysql::protocol
