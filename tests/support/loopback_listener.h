// A TCP listener on a loopback address for the tests' own peers: the port is chosen by the system,
// and a wait for a client can be ended from another thread. Plain sockets, nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cardroll::testing {

// A descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // On "127.0.0.1" or "::1"; check ok().
  explicit LoopbackListener(const std::string& ip = "127.0.0.1", int backlog = 16);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return fd_.get() >= 0; }
  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:40000" or "[::1]:40000"

  // Waits up to `patience` (negative: without limit) for a client; an invalid Fd when none came
  // or the listener was stopped.
  Fd Accept(std::chrono::milliseconds patience = std::chrono::seconds(5));
  // Ends every wait in Accept, now and later; thread-safe.
  void Stop();
  bool stopped() const;
  // Readable once Stop() was called: for loops that wait on other descriptors too.
  int stopSignal() const { return stopRead_.get(); }
  void Close() { fd_.reset(); }

 private:
  std::string ip_;
  Fd fd_;
  Fd stopRead_;
  Fd stopWrite_;
  uint16_t port_ = 0;
};

}  // namespace cardroll::testing
