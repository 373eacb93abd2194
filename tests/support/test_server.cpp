/*
 * Runs a scripted server on threads inside the test process. One accept thread polls the listening
 * socket together with a stop pipe and gives each connection a record and a session thread, where
 * Session holds the conversation. Tests read the records and wait for connections through
 * TestServer, under the same mutex that the sessions are given. Stop ends the accept thread first,
 * then the sessions, and closes the descriptors last; the lists of threads and descriptors need no
 * lock because of that order.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/test_server_crypto.h"
#include "tests/support/test_server_session.h"

namespace cardroll::testing {

// First(2) covers 0 and 1 through first_; Only({3}) has first_ 0, so just the list decides.
bool Connections::Includes(int index) const {
  if (first_ < 0) return true;
  if (index < first_) return true;
  return std::find(indices_.begin(), indices_.end(), index) != indices_.end();
}

ErrPacket AccessDenied(const std::string& user) {
  return {1045, "28000", "Access denied for user '" + user + "'@'localhost' (using password: YES)"};
}

uint32_t DefaultServerCapabilities(bool tls) {
  uint32_t caps = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x2000 |
                  0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000;
  // 0x800 is CLIENT_SSL, absent from the set above, so TLS is offered only on request.
  if (tls) caps |= 0x800;
  return caps;
}

ResultSet NameResult(std::vector<Cell> names) {
  ResultSet result;
  for (Cell& name : names) result.rows.push_back(Row{std::move(name)});
  return result;
}

std::vector<Cell> NumberedNames(size_t count) {
  std::vector<Cell> names;
  for (size_t i = 0; i < count; ++i) names.emplace_back("Card " + std::to_string(i));
  return names;
}

std::vector<std::string> ConnectionRecord::Queries() const {
  std::vector<std::string> out;
  for (const ClientPacket& packet : packets) {
    // 0x03 is the COM_QUERY command byte and the statement follows it: "\x03SELECT 1" gives
    // "SELECT 1".
    if (!packet.payload.empty() && packet.payload[0] == 0x03) out.push_back(packet.payload.substr(1));
  }
  return out;
}

bool ConnectionRecord::Received(uint8_t command) const {
  return std::any_of(packets.begin(), packets.end(), [&](const ClientPacket& packet) {
    // char may be signed, so without the cast a byte from 0x80 up would be negative and never
    // equal `command`.
    return !packet.payload.empty() && static_cast<uint8_t>(packet.payload[0]) == command;
  });
}

namespace {

[[noreturn]] void failSystem(const std::string& what) {
  throw std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

// The server's threads must never die of SIGPIPE when a client goes away mid-write.
void blockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

class TestServer::Impl {
 public:
  explicit Impl(ServerScript script) : script_(std::move(script)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) failSystem("pipe");
    // The RSA key is made before any client connects: made in the middle of an exchange, it can take
    // seconds on a busy machine and run out a client's read time-out.
    crypto::RsaPublicKeyPem();
  }
  ~Impl() {
    // The threads poll the pipe, so they must be joined before its ends are closed.
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }

  void ListenTcp() {
    // Stored in the member at once, so that Stop, run by the destructor, closes it if a later step
    // throws.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) failSystem("socket");
    // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) failSystem("bind");
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    address_ = "127.0.0.1:" + std::to_string(port_);
    listenAndAccept();
  }

  void ListenUnix(const std::string& path) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) failSystem("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating NUL needs the last byte.
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("test server: socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) failSystem("bind");
    // Set after bind has succeeded, so Stop removes only a socket file made here, and before the
    // accept thread starts, which reads it.
    unixPath_ = path;
    address_ = path;
    listenAndAccept();
  }

  void Stop() {
    {
      // The flag turns later calls into no-ops. The lock is released before the joins, because a
      // session needs it to finish and would otherwise wait for ever.
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    // acceptLoop leaves the byte unread, so the pipe stays readable for the sessions, which hold
    // the same end.
    char byte = 1;
    (void)!::write(stopPipe_[1], &byte, 1);
    // After this join no session can be added, so both lists can be walked without the lock.
    if (acceptThread_.joinable()) acceptThread_.join();
    // shutdown ends the traffic but keeps the numbers taken. Closing before the joins could let
    // another open in the process reuse a number that a session still works with.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : sessions_) thread.join();
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
  }

  std::string address_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // A deque, because each session keeps a pointer to its record and emplace_back leaves the
  // existing elements in place; a growing vector would move them.
  std::deque<ConnectionRecord> records_;
  // Sessions started and not yet ended; guarded by mutex_, like records_.
  size_t active_ = 0;

 private:
  void listenAndAccept() {
    // Listening starts before the thread and before Start returns, so a client can connect at
    // once.
    if (::listen(listenFd_, 16) != 0) failSystem("listen");
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }

  void acceptLoop() {
    blockSigpipe();
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // Tested before the listening socket, so a stop wins over connections still waiting.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) startSession(fd);
    }
  }

  void startSession(int fd) {
    SessionContext context;
    context.fd = fd;
    context.stopFd = stopPipe_[0];
    context.unixSocket = !unixPath_.empty();
    context.script = &script_;
    context.mutex = &mutex_;
    {
      // The index is the count before adding, so the first connection is 0. active_ rises here and
      // not in the new thread; otherwise WaitForIdle could see 0 between the accept and the
      // thread's start.
      std::lock_guard lock(mutex_);
      context.index = static_cast<int>(records_.size());
      context.record = &records_.emplace_back();
      ++active_;
    }
    fds_.push_back(fd);
    changed_.notify_all();
    // The context is captured by copy, since the local one is gone when this function returns.
    sessions_.emplace_back([this, context] {
      blockSigpipe();
      // The temporary Session is destroyed at the end of this statement, so its work is over
      // before active_ falls and the waiters wake.
      Session(context).Run();
      std::lock_guard lock(mutex_);
      --active_;
      changed_.notify_all();
    });
  }

  ServerScript script_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string unixPath_;
  bool stopped_ = false;
  std::thread acceptThread_;
  std::vector<std::thread> sessions_;  // touched only by the accept thread until it is joined
  std::vector<int> fds_;               // closed only after the sessions are joined
};

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestServer::~TestServer() = default;

std::unique_ptr<TestServer> TestServer::Start(ServerScript script) {
  auto impl = std::make_unique<Impl>(std::move(script));
  impl->ListenTcp();
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

std::unique_ptr<TestServer> TestServer::StartUnix(ServerScript script, const std::string& path) {
  auto impl = std::make_unique<Impl>(std::move(script));
  impl->ListenUnix(path);
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

std::string TestServer::address() const { return impl_->address_; }
uint16_t TestServer::port() const { return impl_->port_; }
void TestServer::Stop() { impl_->Stop(); }

size_t TestServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->records_.size();
}

// Returns a copy made under the lock, as the session may still be adding to the record. An index
// out of range gives an empty record.
ConnectionRecord TestServer::Connection(size_t index) const {
  std::lock_guard lock(impl_->mutex_);
  if (index >= impl_->records_.size()) return {};
  return impl_->records_[index];
}

std::vector<ConnectionRecord> TestServer::Records() const {
  std::lock_guard lock(impl_->mutex_);
  return {impl_->records_.begin(), impl_->records_.end()};
}

// Also true at once when nobody has connected yet, since active_ is then 0; wait for the
// connections first where that matters. False means the time ran out.
bool TestServer::WaitForIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex_);
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->active_ == 0; });
}

// Ended connections keep their records, so the count never falls.
bool TestServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex_);
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->records_.size() >= count; });
}

std::string TestServer::CaCertificatePath() { return crypto::CaCertificateFile(); }
std::string TestServer::PublicKeyPem() { return crypto::RsaPublicKeyPem(); }

}  // namespace cardroll::testing
