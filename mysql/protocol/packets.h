// Packet framing: a 3-byte payload length and a 1-byte sequence number before each payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mysql/protocol/bytes.h"

namespace mysql::protocol {

inline constexpr size_t kHeaderSize = 4;
inline constexpr uint32_t kMaxFramePayload = 0xFFFFFF;  // 16 MiB - 1

struct PacketHeader {
  uint32_t length = 0;
  uint8_t sequence = 0;
};

PacketHeader ParsePacketHeader(const uint8_t* header);  // reads kHeaderSize bytes

// Appends the payload framed as packets, starting with sequence number `sequence`. A payload of
// kMaxFramePayload bytes or more is split into full frames followed by a shorter (possibly
// empty) one. Returns the sequence number that the next packet must carry.
uint8_t AppendFramed(std::string& out, std::string_view payload, uint8_t sequence);

// Command bytes.
inline constexpr uint8_t kComQuit = 0x01;
inline constexpr uint8_t kComQuery = 0x03;
inline constexpr uint8_t kComPing = 0x0e;

// A command payload: the command byte followed by its argument.
std::string BuildCommandPayload(uint8_t command, std::string_view argument);

}  // namespace mysql::protocol
