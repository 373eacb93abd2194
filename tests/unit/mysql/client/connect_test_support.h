// Helpers shared by the connection tests: a bare loopback peer for conversations the test server
// cannot hold, and the packets it sends. The logger and handle helpers are in client_helpers.h.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/client_helpers.h"
#include "tests/support/loopback_listener.h"

namespace cardroll::testing {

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
    if (!listener_.ok()) {
      throw std::runtime_error("bare peer: cannot listen");
    }
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~BarePeer() {
    listener_.Stop();
    thread_.join();
  }
  BarePeer(const BarePeer&) = delete;
  BarePeer& operator=(const BarePeer&) = delete;

  std::string address() const { return listener_.address(); }
  size_t accepted() const { return accepted_; }
  // The payloads of the packets read by kRead steps, over all connections.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  bool waitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.stopSignal(), POLLIN, 0}};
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
    while (!listener_.stopped()) {
      Fd fd = listener_.Accept(std::chrono::milliseconds(-1));
      if (fd.get() < 0) continue;
      ++accepted_;
      play(fd.get());
    }
  }
  void play(int fd) {
    uint8_t sequence = 0;
    for (const PeerStep& step : steps_) {
      if (step.kind == PeerStep::Kind::kSend) {
        std::string frame;
        for (int i = 0; i < 3; ++i)
          frame.push_back(static_cast<char>((step.payload.size() >> (8 * i)) & 0xFF));
        frame.push_back(static_cast<char>(sequence++));
        frame += step.payload;
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
          return;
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
  LoopbackListener listener_{"127.0.0.1", 8};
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
