// Helpers shared by the connection tests: a logger that keeps the client's diagnostic lines, a
// handle opened with it, and a bare loopback peer for conversations the test server cannot hold.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mysql/client/database_handle.h"
#include "mysql/log.h"

namespace cardroll::testing {

// Keeps every diagnostic message (without the time stamp and position).
class CapturingLogger : public mysql::Logger {
 public:
  void Print(std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t CountContaining(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const std::string& message) {
      return message.find(text) != std::string::npos;
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A handle on the connection string whose diagnostic lines go to `logger`; throws when it
// cannot be opened, since every caller expects the opening to succeed.
inline mysql::DatabaseHandle OpenLogged(const std::string& dsn, const std::shared_ptr<CapturingLogger>& logger) {
  mysql::Result<mysql::DatabaseHandle> handle = mysql::DatabaseHandle::Open("mysql", dsn);
  if (!handle.ok()) {
    throw std::runtime_error("cannot open " + dsn + ": " + handle.error().text());
  }
  handle->pool().settings().logger = logger;
  return std::move(*handle);
}

// The text of a ping's failure, or "" on success.
inline std::string PingFailure(mysql::DatabaseHandle& handle) {
  mysql::Status status = handle.Ping();
  return status.ok() ? std::string() : status.error().text();
}

// What a bare peer does on each connection, step by step.
struct PeerStep {
  enum class Kind {
    kSend,   // send `payload` as the next packet
    kRead,   // read one packet of the client's and keep it
    kStall,  // answer nothing more until the client goes away
  };
  Kind kind = Kind::kSend;
  std::string payload;

  static PeerStep Send(std::string payload) { return {Kind::kSend, std::move(payload)}; }
  static PeerStep Read() { return {Kind::kRead, {}}; }
  static PeerStep Stall() { return {Kind::kStall, {}}; }
};

// A loopback listener that plays the same steps on every connection it accepts, one at a time.
class BarePeer {
 public:
  explicit BarePeer(std::vector<PeerStep> steps) : steps_(std::move(steps)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
      throw std::runtime_error("bare peer: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~BarePeer() {
    char byte = 1;
    (void)!::write(stopPipe_[1], &byte, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
  BarePeer(const BarePeer&) = delete;
  BarePeer& operator=(const BarePeer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t accepted() const { return accepted_; }
  // The payloads of the packets read by kRead steps, over all connections.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  bool waitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
  }
  bool readExactly(int fd, char* out, size_t count) const {
    for (size_t done = 0; done < count;) {
      if (!waitReadable(fd)) return false;
      ssize_t n = ::recv(fd, out + done, count - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void acceptLoop() {
    while (waitReadable(listenFd_)) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      play(fd);
      ::close(fd);
    }
  }
  void play(int fd) {
    uint8_t sequence = 0;
    for (const PeerStep& step : steps_) {
      if (step.kind == PeerStep::Kind::kSend) {
        std::string frame;
        for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>((step.payload.size() >> (8 * i)) & 0xFF));
        frame.push_back(static_cast<char>(sequence++));
        frame += step.payload;
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return;
      } else {
        char header[4];
        if (!readExactly(fd, header, 4)) return;
        size_t length = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8 |
                        static_cast<uint8_t>(header[2]) << 16;
        std::string payload(length, '\0');
        if (!readExactly(fd, payload.data(), length)) return;
        sequence = static_cast<uint8_t>(header[3] + 1);
        if (step.kind == PeerStep::Kind::kStall) {
          while (readExactly(fd, header, 1)) {
          }
          return;
        }
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(payload));
      }
    }
  }

  std::vector<PeerStep> steps_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<size_t> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A protocol-10 greeting offering the 4.1 protocol and plugin authentication with `method`.
inline std::string GreetingPayload(const std::string& method, const std::string& scramble) {
  const uint32_t caps = 0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x100000;
  std::string out(1, '\x0a');
  out += "5.5.5-peer";
  out.push_back('\0');
  out += std::string("\x01\x00\x00\x00", 4);
  out += scramble.substr(0, 8);
  out.push_back('\0');
  out.push_back(static_cast<char>(caps & 0xFF));
  out.push_back(static_cast<char>((caps >> 8) & 0xFF));
  out.push_back('\x2d');
  out += std::string("\x02\x00", 2);
  out.push_back(static_cast<char>((caps >> 16) & 0xFF));
  out.push_back(static_cast<char>((caps >> 24) & 0xFF));
  out.push_back(static_cast<char>(scramble.size() + 1));
  out += std::string(10, '\0');
  out += scramble.substr(8);
  out.push_back('\0');
  out += method;
  out.push_back('\0');
  return out;
}

inline std::string OkPayload() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }

inline std::string ErrPayload(uint16_t code, const std::string& state, const std::string& message) {
  std::string out(1, '\xff');
  out.push_back(static_cast<char>(code & 0xFF));
  out.push_back(static_cast<char>(code >> 8));
  if (!state.empty()) out += "#" + state;
  return out + message;
}

}  // namespace cardroll::testing
