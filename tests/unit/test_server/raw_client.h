// A deliberately dumb client for probing the test server byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/test_server.h"

namespace cardroll::testing {

struct RawPacket {
  uint8_t sequence = 0;
  std::string payload;
};

struct Greeting {
  uint8_t protocolVersion = 0;
  uint32_t capabilities = 0;
  std::string scramble;
  std::string method;
};

class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  std::optional<RawPacket> Read();  // nullopt at end of stream or after a time-out of 5 s
  std::string ReadAll();            // every byte up to the end of stream
  void Send(uint8_t sequence, const std::string& payload);
  // Handshake response with the given method and answer (user "cards", database "cards").
  void SendHandshake(const std::string& method, const std::string& answer,
                     const std::string& attributes = "");
  // Reads the greeting and logs in with mysql_clear_password; returns the server's answer to it.
  std::optional<RawPacket> LoginClear(const std::string& password = "secret");
  std::optional<RawPacket> Query(const std::string& text);  // sends it, returns the first answer packet

  static Greeting ParseGreeting(const std::string& payload);
  static std::string LenencText(const std::string& text);

 private:
  std::optional<std::string> readExact(size_t count);
  int fd_ = -1;
};

// A script whose account logs in with mysql_clear_password, named in the greeting.
ServerScript ClearTextScript();

}  // namespace cardroll::testing
