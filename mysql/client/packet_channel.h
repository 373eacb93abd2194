// Packets over a connection: sequence numbers, the packet limit, and what a broken read or write
// means for the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/error.h"
#include "mysql/log.h"
#include "mysql/net/net_conn.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/packets.h"

namespace mysql {

inline constexpr int64_t kPacketLimitBeforeLogin = 16777215;

// The largest packet a read accepts, and how the refusal names it. A longer one is a fault that
// breaks the connection before its frames are read, rather than memory spent on joining them.
struct ReadLimit {
  size_t bytes;
  std::string_view name;
};
// Greeting, method switch, more data and OK/ERR of the login are small by nature: one frame is
// ample, even for an RSA key.
inline constexpr ReadLimit kLoginReadLimit{protocol::kMaxFramePayload, "16 MiB - 1 during the login"};
// The largest packet a server may send (its own limit cannot be set higher).
inline constexpr ReadLimit kSessionReadLimit{size_t{1} << 30, "1 GiB"};

class PacketChannel {
 public:
  PacketChannel(NetConn conn, std::shared_ptr<Logger> logger);

  // The next whole packet's payload, valid until the next read. A broken read, an end of stream,
  // an empty packet or one over the read limit is logged and gives kBroken with that cause; a
  // sequence number above or below the expected one gives "commands out of sync..."; in each
  // case the connection is closed. What the user is told is chosen above (ChooseUserError).
  Result<protocol::Bytes> ReadPacket();

  // Sends the payload as the next packet(s). Over the limit: "packet for query is too large...",
  // nothing sent. A failed write is logged and closes the connection: kNotSent when none of its
  // bytes went out, kBroken when some did, with the cause as text.
  Status WritePacket(std::string_view payload);

  // A new command starts with sequence number 0, and with none of its bytes written.
  void StartCommand() {
    sequence_ = 0;
    commandWritten_ = false;
  }
  // Whether any byte went out since the command started (since the connection was made, before
  // the first command): once one has, the server may have acted on it.
  bool commandWritten() const { return commandWritten_; }
  void SetPacketLimit(int64_t limit) { packetLimit_ = limit; }
  void SetReadLimit(ReadLimit limit) { readLimit_ = limit; }

  NetConn& conn() { return conn_; }
  const NetConn& conn() const { return conn_; }
  bool isOpen() const { return conn_.isOpen(); }
  void Close();

 private:
  Status fill(size_t needed);  // until at least `needed` unread bytes are buffered
  // The buffered frame at the read position, whose header says `length`; moves past it.
  protocol::Bytes takeFrame(uint32_t length);
  // The packet by the full way: filling the buffer, checking each frame, joining split packets.
  Result<protocol::Bytes> readFrames();
  Error brokenRead(const Error& cause);

  NetConn conn_;
  std::shared_ptr<Logger> logger_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last buffered byte
  std::string joined_;  // a payload that spans several frames
  std::string outgoing_;
  uint8_t sequence_ = 0;
  bool commandWritten_ = false;
  int64_t packetLimit_ = kPacketLimitBeforeLogin;
  ReadLimit readLimit_ = kLoginReadLimit;
};

inline constexpr std::string_view kPacketTooLarge =
    "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`";
inline constexpr std::string_view kOutOfSyncAbove =
    "commands out of sync. Did you run multiple statements at once?";
inline constexpr std::string_view kOutOfSyncBelow =
    "commands out of sync. You can't run this command now";

}  // namespace mysql
