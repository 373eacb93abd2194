/*
 * Carries whole packets over a stream: bytes read from the connection feed the frame reader until
 * it yields a packet, and payloads are framed by the writer before they go out. Both directions
 * share one sequence number. A failed read or write closes the connection, and later calls that
 * need the stream then fail on the open check.
 */
#include "mysql/client/packet_channel.h"

namespace mysql {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr std::string_view kClosedRead = "read on a closed connection";
constexpr std::string_view kClosedWrite = "write on a closed connection";

}  // namespace

PacketChannel::PacketChannel(net::NetConn conn, std::shared_ptr<Logger> logger)
    : conn_(std::move(conn)), logger_(std::move(logger)), reader_(kReadChunk) {
  reader_.SetLimit(kLoginReadLimit);
}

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

Result<protocol::Bytes> PacketChannel::readByTheFullWay(protocol::FrameReader::Progress progress) {
  while (true) {
    switch (progress) {
      case protocol::FrameReader::Progress::kPacket:
        return reader_.packet();
      case protocol::FrameReader::Progress::kFault:
        // Out of sync is told as it is; a frame that breaks the stream is logged as a read that broke.
        if (reader_.fault().kind() == ErrorKind::kProtocol) {
          Close();
          return reader_.fault();
        }
        return brokenRead(reader_.fault());
      case protocol::FrameReader::Progress::kNeedMore:
        break;
    }
    // Checked only once the reader needs more bytes, so a packet it already holds is still handed
    // out after a close.
    if (!conn_.isOpen()) {
      return Error::Broken(std::string(kClosedRead));
    }
    std::span<uint8_t> space = reader_.Space();
    Result<size_t> count = conn_.ReadSome(space.data(), space.size());
    if (!count.ok()) {
      return brokenRead(count.error());
    }
    if (*count == 0) {
      return brokenRead(Error::Broken(std::string(kUnexpectedEof)));
    }
    reader_.Commit(*count);
    progress = reader_.Next(sequence_);
  }
}

Status PacketChannel::WritePacket(std::string_view payload) {
  // Framing comes before the open check, so a payload over the limit is refused with the
  // connection and commandWritten_ left as they were.
  Result<std::string_view> frames = writer_.Frame(payload, sequence_, packetLimit_);
  if (!frames.ok()) {
    return std::move(frames).error();
  }
  if (!conn_.isOpen()) {
    return protocol::ClassifyWriteFailure(0, Error::Broken(std::string(kClosedWrite)));
  }
  net::NetConn::WriteOutcome outcome =
      conn_.WriteAll(reinterpret_cast<const uint8_t*>(frames->data()), frames->size());
  // Stays set once any packet of the command got a byte out: a later write that fails at 0 bytes
  // does not clear it.
  commandWritten_ = commandWritten_ || outcome.written > 0;
  if (!outcome.error) {
    return {};
  }
  Close();
  MYSQL_LOG(*logger_, outcome.error->text());
  return protocol::ClassifyWriteFailure(outcome.written, *outcome.error);
}

}  // namespace mysql
