// The greeting, the handshake response, the SSL request and the authentication exchange packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/protocol/bytes.h"

namespace mysql::protocol {

// Capability flags.
inline constexpr uint32_t kClientLongPassword = 0x1;
inline constexpr uint32_t kClientFoundRows = 0x2;
inline constexpr uint32_t kClientLongFlag = 0x4;
inline constexpr uint32_t kClientConnectWithDb = 0x8;
inline constexpr uint32_t kClientLocalFiles = 0x80;
inline constexpr uint32_t kClientProtocol41 = 0x200;
inline constexpr uint32_t kClientSsl = 0x800;
inline constexpr uint32_t kClientTransactions = 0x2000;
inline constexpr uint32_t kClientSecureConnection = 0x8000;
inline constexpr uint32_t kClientMultiStatements = 0x10000;
inline constexpr uint32_t kClientMultiResults = 0x20000;
inline constexpr uint32_t kClientPluginAuth = 0x80000;
inline constexpr uint32_t kClientConnectAttrs = 0x100000;
inline constexpr uint32_t kClientPluginAuthLenencClientData = 0x200000;
// Sent on every handshake; ComputeClientCapabilities adds the conditional flags.
inline constexpr uint32_t kClientBaseCapabilities =
    kClientLongPassword | kClientLocalFiles | kClientProtocol41 | kClientTransactions |
    kClientSecureConnection | kClientMultiResults | kClientPluginAuth | kClientConnectAttrs;
static_assert(kClientBaseCapabilities == 0x1AA281);

inline constexpr uint8_t kMinProtocolVersion = 10;

struct Greeting {
  uint8_t protocolVersion = 0;
  std::string serverVersion;
  uint32_t connectionId = 0;
  std::string scramble;  // both parts joined, without the trailing zero byte
  uint32_t capabilities = 0;
  uint8_t charset = 0;
  uint16_t status = 0;
  std::string authPlugin;  // empty when the server names none
};

// The payload of the server's first packet. An ERR packet gives the server's error; a protocol
// version below 10 gives "unsupported protocol version %d. Version %d or higher is required";
// no CLIENT_PROTOCOL_41 gives "MySQL server does not support required protocol 41+"; anything
// that cannot be read gives "malformed packet".
Result<Greeting> ParseGreeting(Bytes payload);

struct ResponseOptions {
  bool serverLongFlag = false;  // the greeting offers CLIENT_LONG_FLAG
  bool withDatabase = false;
  bool foundRows = false;
  bool multiStatements = false;
  bool tls = false;
  size_t authResponseLength = 0;
};

// kClientBaseCapabilities plus the conditional flags.
uint32_t ComputeClientCapabilities(const ResponseOptions& options);

// The 32-byte SSL request: capabilities, maximum packet size 0, character set, 23 zero bytes.
std::string BuildSslRequest(uint32_t capabilities, uint8_t charset);

struct HandshakeResponse {
  uint32_t capabilities = 0;
  uint8_t charset = 0;
  std::string_view user;
  std::string_view authResponse;
  std::string_view database;  // written only with CLIENT_CONNECT_WITH_DB
  std::string_view authPlugin;
  std::string_view attributeBlock;  // already encoded: total length, then the pairs
};

// The full response; it begins with the same 32 bytes as BuildSslRequest.
std::string BuildHandshakeResponse(const HandshakeResponse& response);

// First bytes of packets in the authentication exchange and in results.
inline constexpr uint8_t kOkHeader = 0x00;
inline constexpr uint8_t kAuthMoreDataHeader = 0x01;
inline constexpr uint8_t kLocalInfileHeader = 0xFB;
inline constexpr uint8_t kEofHeader = 0xFE;
inline constexpr uint8_t kErrHeader = 0xFF;

struct AuthSwitch {
  std::string plugin;  // "mysql_old_password" for the one-byte form
  std::string data;    // the new scramble, trailing zero byte removed (except for client_ed25519,
                       // whose scramble has none); empty for the one-byte form
};

// A packet that begins with 0xFE during authentication.
Result<AuthSwitch> ParseAuthSwitch(Bytes payload);

}  // namespace mysql::protocol
