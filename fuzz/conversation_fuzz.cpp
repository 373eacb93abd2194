// Plays a whole server conversation into the client: the login (every method), the packet-limit
// query, the ping and the card name query with its rows. Whatever the server sends, the client must
// neither crash nor hang nor read out of bounds.
//
// Input: one byte of settings (see fuzz/conversation_knobs.h), then the bytes the server sends,
// raw, framing and sequence numbers included. They are all written into one end of a socket pair
// before the client starts on the other end; the end of the input is the end of the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/conversation_knobs.h"
#include "mysql/client/connection.h"
#include "mysql/client/connection_pool.h"
#include "mysql/client/result_rows.h"
#include "mysql/dsn/connection_string.h"
#include "mysql/net/net_conn.h"

namespace {

using namespace cardroll::fuzz;

class SilentLogger : public mysql::Logger {
 public:
  void Print(std::string_view, std::string_view) override {}
};

mysql::ConnectionSettings settingsFor(uint8_t knobs) {
  static const mysql::ConnectionSettings base = [] {
    auto parsed =
        mysql::ParseConnectionString("cards:secret@tcp(127.0.0.1:3306)/cards?readTimeout=1s&writeTimeout=1s");
    if (!parsed.ok()) {
      std::abort();
    }
    mysql::ConnectionSettings settings = std::move(parsed).value();
    settings.logger = std::make_shared<SilentLogger>();
    return settings;
  }();
  mysql::ConnectionSettings settings = base;
  ApplyKnobs(settings, knobs);
  return settings;
}

// Writes as much of the conversation as the socket takes without blocking, then ends the stream.
void feed(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) {
      break;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  ::shutdown(fd, SHUT_WR);
}

// The program's road after the connection is made: ping, query, every row into text, close.
void useConnection(const std::shared_ptr<mysql::ConnectionPool>& pool,
                   std::unique_ptr<mysql::Connection> connection) {
  if (!connection->Ping().ok()) {
    return;
  }
  mysql::Result<mysql::ResultHead> head = connection->Query("SELECT Name FROM CardPrinting;");
  if (!head.ok()) {
    return;
  }
  mysql::ResultRows rows(pool, std::move(connection), std::move(head).value());
  size_t total = 0;
  while (rows.Next()) {
    std::string_view text;
    if (rows.ScanText(text).ok()) {
      total += text.size();  // touches every byte the view claims
      for (char c : text) {
        total += static_cast<unsigned char>(c) & 1;
      }
    }
  }
  (void)rows.Close();
  if (total == SIZE_MAX) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  uint8_t knobs = data[0];
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::abort();
  }
  feed(fds[1], data + 1, size - 1);
  auto pool = std::make_shared<mysql::ConnectionPool>(settingsFor(knobs));
  auto conn = mysql::net::NetConn::WrapSocket(fds[0], (knobs & kUnixSocket) != 0);
  auto connection = mysql::Connection::OpenOn(std::move(conn), pool->settings());
  if (connection.ok()) {
    useConnection(pool, std::move(connection).value());
  }
  ::close(fds[1]);
  return 0;
}
