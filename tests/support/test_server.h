// A scriptable MySQL server for tests: it speaks just enough of the protocol
// to log clients in with every authentication method and answer the few
// statements the tool sends, and it can break the conversation at chosen
// points. It shares no code with the client under test on purpose.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cardroll::testing {

// Which connections (0-based, in order of acceptance) a scripted behaviour applies to.
class Connections {
 public:
  Connections() = default;  // none
  static Connections None() { return {}; }
  static Connections All() { return Connections(-1, {}); }
  static Connections First(int count) { return Connections(count, {}); }
  static Connections Only(std::initializer_list<int> indices) { return Connections(0, indices); }
  bool Includes(int index) const;

 private:
  Connections(int first, std::vector<int> indices) : first_(first), indices_(std::move(indices)) {}
  int first_ = 0;  // -1: all; otherwise the first N connections
  std::vector<int> indices_;
};

struct ErrPacket {
  uint16_t code = 1105;
  std::string sqlState = "HY000";  // empty: the packet carries no SQL state
  std::string message = "Unknown error";
};

// An ERR 1045 (28000) "Access denied for user ..." as a server sends on a failed check.
ErrPacket AccessDenied(const std::string& user);

struct GreetingScript {
  uint8_t protocolVersion = 10;
  std::string serverVersion = "8.0.36-test";
  // Capability flags offered; nullopt: the default set (CLIENT_SSL added when TLS is on).
  std::optional<uint32_t> capabilities;
  // Method named in the greeting; nullopt: none named.
  std::optional<std::string> authMethod = "caching_sha2_password";
  size_t scrambleLength = 20;
  std::string scramble;            // fixed scramble bytes; empty: random printable bytes of scrambleLength
  std::optional<ErrPacket> error;  // sent instead of the greeting
  // The greeting padded to a full frame of 16 MiB - 1, then the header of a second frame whose
  // bytes never come; the connection then waits for the client to go.
  bool beyondOneFrame = false;
  Connections closeAtOnce;  // connections closed right after accepting
};

// The capabilities offered by default (a MySQL 8 server without compression or CLIENT_DEPRECATE_EOF).
uint32_t DefaultServerCapabilities(bool tls);

enum class KeyAnswer {
  Pem,                // 0x01 + PEM public key
  NotStartingWith01,  // 0x02 + PEM
  NoPem,              // 0x01 + text that is no key
};

struct AccountScript {
  std::string user = "cards";
  std::string password = "secret";
  // mysql_native_password, caching_sha2_password, sha256_password, client_ed25519,
  // mysql_old_password, mysql_clear_password, or any other name (never verifies).
  std::string method = "caching_sha2_password";
  bool cached = true;  // caching_sha2_password: fast path (0x01 0x03) or full authentication (0x01 0x04)
  KeyAnswer keyAnswer = KeyAnswer::Pem;
  // caching_sha2_password: the byte after 0x01 in place of 0x03/0x04 (e.g. 0x05).
  std::optional<uint8_t> badContinuation;
  bool oldPasswordShortSwitch = false;  // switch to mysql_old_password with the one-byte 0xFE packet
  std::optional<ErrPacket> loginError;  // sent instead of OK after a correct login (e.g. unknown database)
};

struct Column {
  std::string name = "Name";
  std::string table = "CardPrinting";
  std::string orgTable = "CardPrinting";
  std::string orgName = "Name";
  std::string schema = "cards";
  uint8_t type = 0xFD;  // VAR_STRING
  uint16_t flags = 0;
  uint16_t charset = 45;
  uint32_t length = 1020;
  uint8_t decimals = 0;
};

using Cell = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Cell>;

struct ResultSet {
  std::vector<Column> columns{Column{}};
  std::optional<uint64_t> announcedColumnCount;  // nullopt: columns.size()
  std::vector<Row> rows;
};

// A one-column result of the column Name with the given values.
ResultSet NameResult(std::vector<Cell> names);

// "Card 0", "Card 1", ... "Card <count - 1>".
std::vector<Cell> NumberedNames(size_t count);

struct CardQueryScript {
  ResultSet result;
  std::optional<ErrPacket> headError;  // ERR in place of the column count, on every connection
  std::optional<size_t> errorAtRow;    // ERR (rowError) in place of row k (0-based)
  ErrPacket rowError{1317, "70100", "Query execution was interrupted"};
  std::optional<std::string> localFile;      // answer with 0xFB + this name
  std::optional<ErrPacket> localFileError;   // answer after the client's empty packet; OK when nullopt
  std::optional<size_t> dropAfterRows;       // close the connection after N rows
  std::optional<size_t> stallAfterRows;      // stop answering after N rows until the client or server goes
  std::optional<size_t> wrongSequenceAtRow;  // row k carries a wrong sequence number
  int sequenceOffset = 1;                    // +1 above the expected one, -1 below
  std::vector<ResultSet> moreResults;        // further result sets, announced by SERVER_MORE_RESULTS_EXISTS
};

struct MaxPacketScript {
  Cell value = std::string("67108864");  // any text, also a malformed number; nullopt: NULL
  std::optional<ErrPacket> error;
  // The rows sent instead of the one row holding `value` (none, several, or rows of two cells).
  std::optional<std::vector<Row>> rows;
  size_t columnCount = 1;  // columns described in the head
};

struct Fault {
  enum class Kind {
    AfterServerPacket,  // close after sending the server's k-th packet
    AfterClientPacket,  // close after receiving the client's k-th packet
    InServerPacket,     // send the first half of the server's k-th packet, then close
  };
  Kind kind = Kind::AfterServerPacket;
  int packet = 1;  // k, 1-based, counted per connection (the greeting is server packet 1,
                   // the SSL request or handshake response client packet 1)
  Connections connections = Connections::All();
};

struct ServerScript {
  GreetingScript greeting;
  AccountScript account;
  bool tls = false;              // offer CLIENT_SSL and accept the SSL request
  bool tlsForOtherHost = false;  // present a certificate that names other.invalid only
  MaxPacketScript maxPacket;
  std::optional<ErrPacket> setError;  // answer to every statement starting with "SET "
  // Exact statement texts answered with an ERR (checked before everything else).
  std::vector<std::pair<std::string, ErrPacket>> statementErrors;
  CardQueryScript cardQuery;
  std::vector<Fault> faults;
  std::optional<ErrPacket> pingError;  // answer to every ping
  Connections closeAfterPing;          // close the connection right after answering the ping
};

struct ClientPacket {
  uint8_t sequence = 0;
  std::string payload;
};

// What one connection sent.
struct ConnectionRecord {
  bool sslRequested = false;  // an SSL request came before the handshake response
  bool handshakeReceived = false;
  uint32_t capabilities = 0;
  uint32_t maxPacketSize = 0;
  uint8_t charset = 0;
  std::string user;
  std::string authResponse;
  std::optional<std::string> database;  // present with CLIENT_CONNECT_WITH_DB
  std::string authMethod;               // method named in the handshake response
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<ClientPacket> packets;  // every packet after the handshake response, in order
  std::string serverBytes;            // every byte the server wrote (framed packets, before TLS)
  bool authenticated = false;         // the server sent the OK of the login
  bool closedByClient = false;        // the client ended the connection (EOF or COM_QUIT)

  // The texts of the COM_QUERY packets, in order.
  std::vector<std::string> Queries() const;
  // Whether a packet with this command byte was received.
  bool Received(uint8_t command) const;
};

class TestServer {
 public:
  // Listen on 127.0.0.1 with a kernel-chosen port; returns once the socket listens.
  static std::unique_ptr<TestServer> Start(ServerScript script = {});
  // Listen on a Unix-domain socket at path (replaced if it exists).
  static std::unique_ptr<TestServer> StartUnix(ServerScript script, const std::string& path);

  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string address() const;  // "127.0.0.1:PORT" or the socket path
  uint16_t port() const;        // 0 on a Unix socket
  void Stop();                  // closes everything and joins the threads; idempotent

  size_t ConnectionCount() const;  // connections accepted so far
  ConnectionRecord Connection(size_t index) const;
  std::vector<ConnectionRecord> Records() const;
  // Waits until every accepted connection has ended (the client closed it or the script did).
  bool WaitForIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until at least count connections have been accepted.
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // PEM file of the CA that signs the TLS certificate (valid for localhost and 127.0.0.1).
  static std::string CaCertificatePath();
  // The RSA public key (PEM) used by sha256_password and caching_sha2_password.
  static std::string PublicKeyPem();

  class Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cardroll::testing
