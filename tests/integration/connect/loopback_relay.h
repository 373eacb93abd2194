// A loopback relay in front of the fixture server: it counts the connections a client makes,
// which the server's own counters cannot do while other tests use the same server, and keeps the
// bytes of each connection in both directions, for tests that look at the conversation itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <utility>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace cardroll::testing {

// The bytes of one relayed connection, in the order they came.
struct RelayedConversation {
  struct Chunk {
    bool fromServer = false;
    std::string bytes;
  };
  std::vector<Chunk> chunks;

  // All the bytes one side sent, joined.
  std::string From(bool server) const {
    std::string joined;
    for (const Chunk& chunk : chunks) {
      if (chunk.fromServer == server) joined += chunk.bytes;
    }
    return joined;
  }
};

class LoopbackRelay {
 public:
  // Listens on `listenIp` (any address of 127.0.0.0/8) and relays to 127.0.0.1:targetPort.
  explicit LoopbackRelay(uint16_t targetPort, const std::string& listenIp = "127.0.0.1")
      : targetPort_(targetPort), listener_(listenIp, 8) {
    if (!listener_.ok()) {
      throw std::runtime_error("relay: cannot listen");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackRelay() {
    listener_.Stop();
    acceptThread_.join();
    for (std::thread& pump : pumps_) pump.join();
  }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  uint16_t port() const { return listener_.port(); }
  std::string address() const { return listener_.address(); }
  size_t accepted() const { return accepted_; }
  // The connections relayed so far, complete only once each has ended.
  std::vector<RelayedConversation> conversations() const {
    std::lock_guard lock(mutex_);
    return conversations_;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  void acceptLoop() {
    while (!listener_.stopped()) {
      int client = listener_.Accept(std::chrono::milliseconds(-1)).release();
      if (client < 0) continue;
      ++accepted_;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = loopback(targetPort_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = conversations_.size();
        conversations_.emplace_back();
      }
      pumps_.emplace_back([this, client, server, index] { pump(client, server, index); });
    }
  }

  // Copies both ways until either side ends or the relay stops.
  void pump(int client, int server, size_t index) {
    char buffer[16384];
    for (bool open = true; open;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {listener_.stopSignal(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n > 0) record(index, i == 1, std::string(buffer, static_cast<size_t>(n)));
        open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    ::close(client);
    ::close(server);
  }

  void record(size_t index, bool fromServer, std::string bytes) {
    std::lock_guard lock(mutex_);
    auto& chunks = conversations_[index].chunks;
    if (!chunks.empty() && chunks.back().fromServer == fromServer) {
      chunks.back().bytes += bytes;
    } else {
      chunks.push_back({fromServer, std::move(bytes)});
    }
  }

  uint16_t targetPort_;
  LoopbackListener listener_;
  mutable std::mutex mutex_;
  std::vector<RelayedConversation> conversations_;
  // Atomic because the accept thread increments it while a test thread may read it.
  std::atomic<size_t> accepted_{0};
  std::vector<std::thread> pumps_;
  std::thread acceptThread_;
};

}  // namespace cardroll::testing
