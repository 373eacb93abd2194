// One connection of the test server, played through from greeting to close.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/test_server.h"

namespace cardroll::testing {

// Describes one client connection of the test server and the object that plays it, from the login
// exchange to the command loop. The context carries the descriptors and the script in, and
// observations go out through a record shared under a mutex. Packet methods sit on the byte
// transport, and login and command methods sit on the packets.
struct SessionContext {
  int fd = -1;
  int stopFd = -1;  // readable once the server stops
  int index = 0;    // 0-based connection index
  bool unixSocket = false;
  // Null only as a default: Session keeps a reference to a script, and a reference needs a real
  // object.
  const ServerScript* script = nullptr;
  std::mutex* mutex = nullptr;  // guards *record
  ConnectionRecord* record = nullptr;
};

class Session {
 public:
  explicit Session(SessionContext context);
  ~Session();
  // A copy would hold the same descriptor and the same raw SSL pointer.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run();

 private:
  // Transport.
  void writeBytes(const std::string& bytes);
  std::string readBytes(size_t count);
  void waitReadable();
  // Must leave other than by returning, for instance by throwing: returning from a [[noreturn]]
  // function is undefined behaviour.
  [[noreturn]] void cut();
  void cork();  // hold what is sent until the connection is cut (TCP only)
  [[noreturn]] void clientGone();

  // Packets.
  void sendPacket(const std::string& payload);
  ClientPacket readPacket();
  bool faultAt(Fault::Kind kind, int packet) const;
  void sendOk();
  void sendErr(const ErrPacket& err);
  void sendEof(uint16_t status);
  template <typename F>
  void update(F&& change);

  // Login.
  void serveLogin();
  std::string greeting() const;
  [[noreturn]] void sendGreetingBeyondOneFrame();
  void readHandshake();
  void startTls();
  void parseHandshake(const std::string& payload);
  std::string switchMethod();
  bool verify(const std::string& method, const std::string& response);
  // The const checks can't call the non-const readPacket(), so they judge only the response passed
  // in.
  bool verifyNative(const std::string& response) const;
  bool verifyOldPassword(const std::string& response) const;
  bool verifyClearPassword(const std::string& response) const;
  bool verifyEd25519(const std::string& response) const;
  bool verifyCachingSha2(const std::string& response);
  bool verifySha256(const std::string& response);
  bool fullAuthentication();
  bool receiveEncryptedPassword();
  void sendPublicKey();
  // A Unix socket counts as secure without TLS; plain TCP counts only once ssl_ is set.
  bool secureTransport() const { return ssl_ != nullptr || context_.unixSocket; }

  // Commands.
  void serveCommands();
  void answerQuery(const std::string& text);
  void answerMaxPacket();
  void answerCardQuery();
  void answerLocalFile(const std::string& name);
  void sendHead(const ResultSet& result, uint16_t status = 0x0002);  // the EOF after the columns: autocommit
  void sendRow(const Row& row);
  void sendRows(const ResultSet& result, uint16_t closingStatus);
  [[noreturn]] void stall();

  SessionContext context_;
  // Declared after context_, so it is initialised after it.
  const ServerScript& script_;
  SSL* ssl_ = nullptr;
  // Eight bits wide, so 255 is followed by 0, as in MySQL's packet numbering.
  uint8_t sequence_ = 0;
  int serverPackets_ = 0;
  int clientPackets_ = 0;
  bool handshakeDone_ = false;
  std::string scramble_;
  std::string user_;
};

}  // namespace cardroll::testing
