// Packets from and to frames, without I/O: the reader takes the bytes a stream delivered and gives
// whole packets, checking each frame's sequence number, joining a packet that spans frames and
// refusing one over the read limit; the writer frames a payload. The channel moves the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/base/error.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/packets.h"

namespace mysql::protocol {

// The largest packet a read accepts, and how the refusal names it. A longer one is a fault that
// breaks the connection before its frames are read, rather than memory spent on joining them.
struct ReadLimit {
  size_t bytes;
  std::string_view name;
};

inline constexpr std::string_view kOutOfSyncAbove =
    "commands out of sync. Did you run multiple statements at once?";
inline constexpr std::string_view kOutOfSyncBelow = "commands out of sync. You can't run this command now";
inline constexpr std::string_view kPacketTooLarge =
    "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`";

class FrameReader {
 public:
  enum class Progress : uint8_t {
    kPacket,    // packet() is the next packet's payload, valid until the next call
    kNeedMore,  // write more of the stream into Space() and Commit it
    kFault,     // fault() says what broke; nothing more can be read
  };

  explicit FrameReader(size_t initialCapacity) : buffer_(initialCapacity) {}

  // The next packet from the buffered bytes, `sequence` being the number its first frame must
  // carry (advanced past each frame taken). Faults: a sequence number above or below (kProtocol,
  // "commands out of sync..."), an empty packet (kBroken, "malformed packet"), a packet over the
  // limit (kBroken, "packet from the server larger than <name>"), found as soon as the frame's
  // header is buffered.
  Progress Next(uint8_t& sequence) {
    // The common case, a whole single-frame packet already buffered, takes no further checks; any
    // other case (short buffer, wrong sequence, empty or split packet) goes the full way.
    if (header_.length == kNoHeader && !continued_ && end_ - begin_ >= kHeaderSize) {
      PacketHeader header = ParsePacketHeader(buffer_.data() + begin_);
      if (header.sequence == sequence && header.length != 0 && header.length < kMaxFramePayload &&
          end_ - begin_ >= kHeaderSize + header.length) {
        ++sequence;
        packet_ = takeFrame(header.length);
        return Progress::kPacket;
      }
    }
    return nextByTheFullWay(sequence);
  }

  Bytes packet() const { return packet_; }
  const Error& fault() const { return fault_; }

  // Room for the stream's next bytes, at least what the packet under way still lacks.
  std::span<uint8_t> Space();
  // `count` bytes were written at the start of Space().
  void Commit(size_t count) { end_ += count; }

  void SetLimit(ReadLimit limit) { limit_ = limit; }

 private:
  static constexpr uint32_t kNoHeader = UINT32_MAX;

  Progress nextByTheFullWay(uint8_t& sequence);
  Progress fail(Error fault);
  // The buffered frame at the read position, whose header says `length`; moves past it.
  Bytes takeFrame(uint32_t length);

  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;                   // first unread byte
  size_t end_ = 0;                     // one past the last buffered byte
  size_t needed_ = 0;                  // unread bytes the packet under way needs buffered before it can go on
  PacketHeader header_{kNoHeader, 0};  // of the frame under way, once checked
  bool continued_ = false;             // the packet under way spans frames, joined_ holds the first
  std::string joined_;
  Bytes packet_;
  Error fault_;
  ReadLimit limit_{kMaxFramePayload, "16 MiB - 1"};
};

// The frames of one payload, ready to be written: full frames and a shorter (possibly empty) last
// one, numbered from `sequence`, which is advanced. Over `limit` bytes: kRefused "packet for query
// is too large...", nothing framed and the sequence unchanged.
class FrameWriter {
 public:
  Result<std::string_view> Frame(std::string_view payload, uint8_t& sequence, int64_t limit);

 private:
  std::string frames_;
};

// What a failed write of frames means, `written` of their bytes having gone out before `cause`:
// kNotSent when none did, so the server cannot have seen any of them; kBroken when some did.
// The cause's text is kept.
Error ClassifyWriteFailure(size_t written, const Error& cause);

}  // namespace mysql::protocol
