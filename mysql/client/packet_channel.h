// Packets over a connection: the frame reader and writer fed from and into the stream, sequence
// numbers, the packet limit, and what a broken read or write means for the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/base/log.h"
#include "mysql/net/net_conn.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/frames.h"
#include "mysql/protocol/packets.h"

namespace mysql {

inline constexpr int64_t kPacketLimitBeforeLogin = 16777215;

using protocol::ReadLimit;
// Greeting, method switch, more data and OK/ERR of the login are small by nature: one frame is
// ample, even for an RSA key.
inline constexpr ReadLimit kLoginReadLimit{protocol::kMaxFramePayload, "16 MiB - 1 during the login"};
// The largest packet a server may send (its own limit cannot be set higher).
inline constexpr ReadLimit kSessionReadLimit{size_t{1} << 30, "1 GiB"};

class PacketChannel {
 public:
  PacketChannel(net::NetConn conn, std::shared_ptr<Logger> logger);

  // The next whole packet's payload, valid until the next read. A broken read, an end of stream,
  // an empty packet or one over the read limit is logged and gives kBroken with that cause; a
  // sequence number above or below the expected one gives "commands out of sync..."; in each
  // case the connection is closed. What the user is told is chosen above (ChooseUserError).
  Result<protocol::Bytes> ReadPacket() {
    protocol::FrameReader::Progress progress = reader_.Next(sequence_);
    if (progress == protocol::FrameReader::Progress::kPacket) {
      return reader_.packet();
    }
    return readByTheFullWay(progress);
  }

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
  void SetReadLimit(ReadLimit limit) { reader_.SetLimit(limit); }

  net::NetConn& conn() { return conn_; }
  const net::NetConn& conn() const { return conn_; }
  bool isOpen() const { return conn_.isOpen(); }
  void Close();

 private:
  // Reads from the stream until the reader has a packet or a fault, from the reader's last
  // `progress`: asking it again after a fault would find the frame it refused out of sequence.
  Result<protocol::Bytes> readByTheFullWay(protocol::FrameReader::Progress progress);
  Error brokenRead(const Error& cause);

  net::NetConn conn_;
  std::shared_ptr<Logger> logger_;
  protocol::FrameReader reader_;
  protocol::FrameWriter writer_;
  uint8_t sequence_ = 0;
  bool commandWritten_ = false;
  int64_t packetLimit_ = kPacketLimitBeforeLogin;
};

}  // namespace mysql
