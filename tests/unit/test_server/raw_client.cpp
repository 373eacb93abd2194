/*
 * Speaks the MySQL wire protocol over a blocking loopback TCP socket with no checks on what the
 * server sends. Read and Send handle the framing, a 3-byte little-endian length and a sequence
 * byte, on top of readExact. LoginClear and Query build on them: the greeting must be read before
 * the handshake response goes out, and each command starts again at sequence 0. Callers pass the
 * sequence to Send themselves, so a test can also send a wrong one.
 */
#include "tests/unit/test_server/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cardroll::testing {

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("raw client: connect failed");
  }
}

RawClient::~RawClient() { ::close(fd_); }

// The 5 s limit applies to each wait, not to the whole read. The request is capped at the bytes
// still missing, so the next packet stays in the socket. A count of 0 succeeds without touching
// the socket, which lets an empty payload through.
std::optional<std::string> RawClient::readExact(size_t count) {
  std::string out;
  while (out.size() < count) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) return std::nullopt;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::optional<RawPacket> RawClient::Read() {
  std::optional<std::string> header = readExact(4);
  if (!header) return std::nullopt;
  size_t length = static_cast<unsigned char>((*header)[0]) | static_cast<unsigned char>((*header)[1]) << 8 |
                  static_cast<unsigned char>((*header)[2]) << 16;
  std::optional<std::string> payload = readExact(length);
  if (!payload) return std::nullopt;
  return RawPacket{static_cast<uint8_t>((*header)[3]), *payload};
}

// Reads one byte at a time because readExact drops a partial chunk when the stream ends; this way
// the bytes of a packet that was cut short are kept.
std::string RawClient::ReadAll() {
  std::string out;
  for (;;) {
    std::optional<std::string> byte = readExact(1);
    if (!byte) return out;
    out += *byte;
  }
}

// A failed send is ignored and raises no SIGPIPE, since a scripted server may already have closed
// the connection; the next Read shows it.
void RawClient::Send(uint8_t sequence, const std::string& payload) {
  std::string frame;
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
  frame.push_back(static_cast<char>(sequence));
  frame += payload;
  (void)!::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// One length byte is enough for texts of up to 250 bytes; from 251 on the encoding needs a longer
// prefix.
std::string RawClient::LenencText(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

void RawClient::SendHandshake(const std::string& method, const std::string& answer,
                              const std::string& attributes) {
  const uint32_t caps = 0x1AA281 | 0x8;
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((caps >> (8 * i)) & 0xFF));
  out += std::string(4, '\0');
  out.push_back(45);
  out += std::string(23, '\0');
  out += std::string("cards") + '\0';
  out.push_back(static_cast<char>(answer.size()));
  out += answer;
  out += std::string("cards") + '\0';
  out += method + '\0';
  out += LenencText(attributes);
  Send(1, out);
}

std::optional<RawPacket> RawClient::LoginClear(const std::string& password) {
  if (!Read()) return std::nullopt;
  SendHandshake("mysql_clear_password", password + '\0');
  return Read();
}

std::optional<RawPacket> RawClient::Query(const std::string& text) {
  Send(0, "\x03" + text);
  return Read();
}

Greeting RawClient::ParseGreeting(const std::string& payload) {
  Greeting greeting;
  greeting.protocolVersion = static_cast<uint8_t>(payload[0]);
  size_t pos = payload.find('\0', 1) + 1 + 4;
  greeting.scramble = payload.substr(pos, 8);
  pos += 9;
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(payload[at])); };
  greeting.capabilities = byte(pos) | byte(pos + 1) << 8 | byte(pos + 5) << 16 | byte(pos + 6) << 24;
  size_t authLength = byte(pos + 7);
  pos += 18;
  // The second part is at least 13 bytes and ends with a NUL, which is dropped. An announced
  // length of 21 gives 8 + 12 = 20 scramble bytes, 33 gives 8 + 24 = 32.
  size_t part2 = std::max<size_t>(13, authLength > 8 ? authLength - 8 : 0);
  greeting.scramble += payload.substr(pos, part2 - 1);
  pos += part2;
  if (pos < payload.size()) greeting.method = payload.substr(pos, payload.find('\0', pos) - pos);
  return greeting;
}

ServerScript ClearTextScript() {
  ServerScript script;
  script.greeting.authMethod = "mysql_clear_password";
  script.account.method = "mysql_clear_password";
  return script;
}

}  // namespace cardroll::testing
