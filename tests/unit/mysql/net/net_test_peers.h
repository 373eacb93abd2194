// Local peers for the connection tests: loopback listeners, socket pairs, temporary
// directories, test certificates and a small TLS server. Nothing here leaves the host.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mysql/net/socket_calls.h"
#include "tests/support/loopback_listener.h"

namespace nettest {

using cardroll::testing::Fd;
using cardroll::testing::LoopbackListener;

// A port on 127.0.0.1 on which nothing listens (it was just listened on and closed).
uint16_t ClosedPort();

bool Ipv6LoopbackAvailable();

// The network layer's socket calls with failures armed by the test: each armed call fails once
// with its errno, the next of its kind; otherwise, and afterwards, the system's own call runs.
// Puts back the calls in use before on destruction.
class FailingSocketCalls {
 public:
  FailingSocketCalls();
  ~FailingSocketCalls();
  FailingSocketCalls(const FailingSocketCalls&) = delete;
  FailingSocketCalls& operator=(const FailingSocketCalls&) = delete;

  struct Armed {
    std::atomic<int> poll{0};
    std::atomic<int> getOption{0};
    std::atomic<int> send{0};
    std::atomic<int> receive{0};
  };
  static Armed armed;

 private:
  mysql::net::SocketCalls previous_;
};

// Lowers the limit of open files so that the next descriptor cannot be opened (the system's
// EMFILE), and raises it again on destruction.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor();
  ~NoFreeDescriptor();
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
  bool ok() const { return lowered_; }

 private:
  bool lowered_ = false;
  rlimit previous_{};
};

// A fresh directory, removed with what it holds on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A connected unix stream pair: [0] for the connection under test, [1] for the peer.
struct SocketPair {
  SocketPair();
  Fd ours;
  Fd peer;
};

// A TCP connection over loopback: `client` dialled, `server` accepted.
struct TcpPair {
  TcpPair();
  Fd client;
  Fd server;
};

// Closes the socket so that the peer receives a reset rather than an orderly end.
void CloseWithReset(Fd& fd);

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

struct Credential {
  KeyPtr key;
  CertPtr cert;
};

struct CertificateRequest {
  std::string commonName;
  std::string subjectAltName;  // "DNS:localhost", "IP:127.0.0.1" or empty
  bool isCa = false;
  long validFromSeconds = -3600;  // relative to now
  long validToSeconds = 86400;
};

// Signed by `issuer`, or self-signed without one.
Credential MakeCredential(const CertificateRequest& request, const Credential* issuer = nullptr);
std::string CertificatePem(X509* cert);

// Serves one TLS connection on a loopback listener from a thread of its own and records what
// the client offered.
class TlsTestServer {
 public:
  // After the handshake: echo what comes; read without answering; close without a close_notify;
  // send a close_notify and close; read nothing until Release(), then read everything.
  enum class After { kEcho, kSilent, kClose, kCloseNotify, kStall };
  struct Options {
    const Credential* credential = nullptr;
    int minVersion = TLS1_2_VERSION;
    int maxVersion = 0;  // 0: the library's highest
    After after = After::kEcho;
  };
  struct Seen {
    bool accepted = false;  // a client connected
    bool handshakeDone = false;
    bool sniSent = false;
    std::string serverName;
    std::string version;   // "TLSv1.2", "TLSv1.3"
    size_t bytesRead = 0;  // plain text received
  };

  explicit TlsTestServer(const Options& options);
  ~TlsTestServer();
  std::string address() const { return listener_.address(); }
  // Waits for the server thread to end (the client should have closed by then).
  Seen Finish();
  // Lets a stalled server read.
  void Release();

 private:
  void serve();
  void serveClient(int fd);

  Options options_;
  LoopbackListener listener_;
  SSL_CTX* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool releasedFlag_ = false;
  Seen seen_;
  std::thread thread_;
};

}  // namespace nettest
