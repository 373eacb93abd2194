#include "mysql/protocol/packets.h"

namespace mysql::protocol {

PacketHeader ParsePacketHeader(const uint8_t* header) {
  PacketHeader parsed;
  parsed.length = static_cast<uint32_t>(ReadLittleEndian(header, 3));
  parsed.sequence = header[3];
  return parsed;
}

namespace {

void appendFrame(std::string& out, std::string_view payload, uint8_t sequence) {
  ByteWriter writer(out);
  writer.u24(static_cast<uint32_t>(payload.size()));
  writer.u8(sequence);
  writer.raw(payload);
}

}  // namespace

uint8_t AppendFramed(std::string& out, std::string_view payload, uint8_t sequence) {
  out.reserve(out.size() + payload.size() + kHeaderSize * (payload.size() / kMaxFramePayload + 1));
  // A frame of exactly the maximum size announces a continuation, so the last frame is always
  // shorter than that, even if it must be empty.
  while (payload.size() >= kMaxFramePayload) {
    appendFrame(out, payload.substr(0, kMaxFramePayload), sequence++);
    payload.remove_prefix(kMaxFramePayload);
  }
  appendFrame(out, payload, sequence++);
  return sequence;
}

std::string BuildCommandPayload(uint8_t command, std::string_view argument) {
  std::string payload;
  payload.reserve(1 + argument.size());
  payload.push_back(static_cast<char>(command));
  payload.append(argument);
  return payload;
}

}  // namespace mysql::protocol
