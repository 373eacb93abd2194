/*
 * Turns the server's login packets into structs and builds the client's replies as payloads
 * without a packet header. ParseGreeting reads through a ByteReader, tests its failure flag after
 * a run of reads, and joins the two halves of both the scramble and the capability word. The
 * builders take a finished capability word, whose flags decide how the authentication response is
 * encoded and whether the database is written.
 */
#include "mysql/protocol/handshake.h"

#include <algorithm>

#include "mysql/protocol/results.h"

namespace mysql::protocol {

namespace {

constexpr size_t kScramblePart1Size = 8;
constexpr size_t kMinScramblePart2Size = 13;
constexpr size_t kReservedSize = 10;
constexpr size_t kRequestFillerSize = 23;
constexpr uint8_t kMaxShortAuthResponse = 0xFF;

Error unsupportedProtocol(uint8_t version) {
  return Error::Refused("unsupported protocol version " + std::to_string(version) + ". Version " +
                        std::to_string(kMinProtocolVersion) + " or higher is required");
}

Error noProtocol41() { return Error::Refused("MySQL server does not support required protocol 41+"); }

// Drops at most one zero byte. The result still views the caller's memory.
std::string_view withoutTrailingNul(std::string_view data) {
  if (!data.empty() && data.back() == '\0') {
    data.remove_suffix(1);
  }
  return data;
}

// The part after the low capability bytes, which older servers leave out. Returns false when it
// is present but cut short.
bool readGreetingExtension(ByteReader& reader, Greeting& greeting) {
  greeting.charset = reader.u8();
  greeting.status = reader.u16();
  // The high half of the word: 0x0008 here becomes 0x80000, which is kClientPluginAuth.
  greeting.capabilities |= uint32_t{reader.u16()} << 16;
  uint8_t authDataLength = reader.u8();
  reader.skip(kReservedSize);
  // The announced length counts both scramble parts, so the 8 bytes already read come off: 21
  // gives 13 and 30 gives 22. For a length below 8 the unsigned subtraction would wrap around, so
  // it counts as 0 and the minimum of 13 applies.
  size_t part2Size = std::max<size_t>(kMinScramblePart2Size, authDataLength > 8 ? authDataLength - 8u : 0u);
  std::string_view part2 = reader.fixed(part2Size);
  if (reader.failed()) {
    return false;
  }
  greeting.scramble.append(withoutTrailingNul(part2));
  // Read after the failure test, so a problem with the name cannot make the greeting malformed.
  greeting.authPlugin = std::string(reader.nulTerminatedOrRest());
  return true;
}

}  // namespace

Result<Greeting> ParseGreeting(Bytes payload) {
  if (payload.empty()) {
    return MalformedPacket();
  }
  // Must come before the version test, which 0xFF would pass as version 255.
  if (payload[0] == kErrHeader) {
    return ParseErr(payload);
  }
  ByteReader reader(payload);
  Greeting greeting;
  greeting.protocolVersion = reader.u8();
  if (greeting.protocolVersion < kMinProtocolVersion) {
    return unsupportedProtocol(greeting.protocolVersion);
  }
  greeting.serverVersion = std::string(reader.nulTerminated());
  greeting.connectionId = reader.u32();
  greeting.scramble = std::string(reader.fixed(kScramblePart1Size));
  if (reader.failed()) {
    return MalformedPacket();
  }
  // A greeting that ends right after the first scramble part offers no capabilities at all.
  if (!reader.atEnd()) {
    reader.skip(1);
  }
  if (!reader.atEnd()) {
    greeting.capabilities = reader.u16();
  }
  if (reader.failed()) {
    return MalformedPacket();
  }
  // The flag, 0x200, lies in the low half, so it can be tested before the extension is read. A
  // greeting without capability bytes is refused here too, as the word is still 0.
  if ((greeting.capabilities & kClientProtocol41) == 0) {
    return noProtocol41();
  }
  if (!reader.atEnd() && !readGreetingExtension(reader, greeting)) {
    return MalformedPacket();
  }
  return greeting;
}

uint32_t ComputeClientCapabilities(const ResponseOptions& options) {
  uint32_t capabilities = kClientBaseCapabilities;
  if (options.serverLongFlag) {
    capabilities |= kClientLongFlag;
  }
  if (options.withDatabase) {
    capabilities |= kClientConnectWithDb;
  }
  // A length-encoded size of up to 250 is a single byte, the same as the short form, so the flag
  // matters only from 251 on.
  if (options.authResponseLength > 250) {
    capabilities |= kClientPluginAuthLenencClientData;
  }
  if (options.foundRows) {
    capabilities |= kClientFoundRows;
  }
  if (options.multiStatements) {
    capabilities |= kClientMultiStatements;
  }
  if (options.tls) {
    capabilities |= kClientSsl;
  }
  return capabilities;
}

namespace {

// Shared by both builders, so their first 4 + 4 + 1 + 23 = 32 bytes keep one layout.
void writeRequestHead(ByteWriter& writer, uint32_t capabilities, uint8_t charset) {
  writer.u32(capabilities);
  writer.u32(0);  // maximum packet size: left to the server
  writer.u8(charset);
  writer.zeros(kRequestFillerSize);
}

}  // namespace

std::string BuildSslRequest(uint32_t capabilities, uint8_t charset) {
  std::string out;
  ByteWriter writer(out);
  writeRequestHead(writer, capabilities, charset);
  return out;
}

std::string BuildHandshakeResponse(const HandshakeResponse& response) {
  std::string out;
  ByteWriter writer(out);
  writeRequestHead(writer, response.capabilities, response.charset);
  writer.nulTerminated(response.user);
  if ((response.capabilities & kClientPluginAuthLenencClientData) != 0) {
    writer.lengthEncodedString(response.authResponse);
  } else {
    // Without the flag only a one-byte length can be expressed.
    std::string_view authResponse = response.authResponse.substr(0, kMaxShortAuthResponse);
    // The cut above limits the size to 255, so the cast loses nothing and the byte matches what
    // follows.
    writer.u8(static_cast<uint8_t>(authResponse.size()));
    writer.raw(authResponse);
  }
  // Fields have no tags, so the flag and the field must agree: a database written without the flag
  // would be read as the plugin name.
  if ((response.capabilities & kClientConnectWithDb) != 0) {
    writer.nulTerminated(response.database);
  }
  // Written without a test, as are the attributes: kClientBaseCapabilities includes the flags for
  // both.
  writer.nulTerminated(response.authPlugin);
  writer.raw(response.attributeBlock);
  return out;
}

Result<AuthSwitch> ParseAuthSwitch(Bytes payload) {
  ByteReader reader(payload);
  if (reader.u8() != kEofHeader) {
    return MalformedPacket();
  }
  AuthSwitch change;
  if (reader.atEnd()) {
    change.plugin = "mysql_old_password";
    return change;
  }
  change.plugin = std::string(reader.nulTerminatedOrRest());
  // Ed25519's 32 random bytes come without a terminator, so a last zero byte is one of them.
  std::string_view data = reader.rest();
  // For other plugins, 21 bytes ending in zero become a scramble of 20.
  change.data = std::string(change.plugin == "client_ed25519" ? data : withoutTrailingNul(data));
  return change;
}

}  // namespace mysql::protocol
