/*
 * Builds the far ends and the surroundings that the connection tests need, from connected sockets
 * and injected failures to test certificates and a TLS server on its own thread. The replaced
 * socket calls, the lowered descriptor limit and the temporary directory are undone by
 * destructors, so a test's scope bounds their effect. Injected failures travel through static
 * atomic slots, because the replacement calls are plain functions with no object to ask. The TLS
 * server keeps a record of its client, which the test collects once the server thread has been
 * joined.
 */
#include "net_test_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace nettest {

// The listener closes on return, after its port has been read. The number stays unused only until
// some other socket takes it, so it is meant for use right away.
uint16_t ClosedPort() {
  LoopbackListener listener;
  return listener.port();
}

bool Ipv6LoopbackAvailable() { return LoopbackListener("::1").ok(); }

FailingSocketCalls::Armed FailingSocketCalls::armed;

namespace {

// -1 with the armed errno when one is armed for `slot`, disarming it; 0 otherwise.
int takeArmed(std::atomic<int>& slot) {
  // The exchange reads and clears in one step, so an armed failure hits a single call even when
  // two threads make calls at the same time.
  int error = slot.exchange(0);
  if (error == 0) {
    return 0;
  }
  errno = error;
  return -1;
}

int pollOrFail(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  return takeArmed(FailingSocketCalls::armed.poll) < 0 ? -1 : ::ppoll(entries, count, timeout, mask);
}

int getOptionOrFail(int fd, int level, int name, void* value, socklen_t* length) {
  return takeArmed(FailingSocketCalls::armed.getOption) < 0 ? -1
                                                            : ::getsockopt(fd, level, name, value, length);
}

// With a failure armed the system's send is not reached and no byte leaves, so a caller can repeat
// the call without doubling data.
ssize_t sendOrFail(int fd, const void* data, size_t size, int flags) {
  return takeArmed(FailingSocketCalls::armed.send) < 0 ? -1 : ::send(fd, data, size, flags);
}

ssize_t receiveOrFail(int fd, void* buffer, size_t size, int flags) {
  return takeArmed(FailingSocketCalls::armed.receive) < 0 ? -1 : ::recv(fd, buffer, size, flags);
}

}  // namespace

FailingSocketCalls::FailingSocketCalls() {
  mysql::net::SocketCalls calls;
  calls.pollSockets = pollOrFail;
  calls.getOption = getOptionOrFail;
  calls.sendBytes = sendOrFail;
  calls.receiveBytes = receiveOrFail;
  // The calls in use until now are kept for the destructor, so nested instances unwind in reverse
  // order.
  previous_ = mysql::net::ReplaceSocketCalls(calls);
}

FailingSocketCalls::~FailingSocketCalls() {
  mysql::net::ReplaceSocketCalls(previous_);
  // A failure that was armed but not met would otherwise stay in the static slots and hit a later
  // test.
  for (std::atomic<int>* slot : {&armed.poll, &armed.getOption, &armed.send, &armed.receive}) {
    *slot = 0;
  }
}

NoFreeDescriptor::NoFreeDescriptor() {
  // On any failure lowered_ stays false: ok() then tells the test, and the destructor leaves the
  // limit alone.
  if (getrlimit(RLIMIT_NOFILE, &previous_) != 0) {
    return;
  }
  // Every descriptor below the lowest free one is in use: a limit there leaves none to open.
  int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowestFree < 0) {
    return;
  }
  close(lowestFree);
  rlimit lowered = previous_;
  // If descriptors 0 to 6 are open, the probe got 7, and a limit of 7 allows only the numbers
  // below it, all taken. Just the soft limit is lowered, since a process may raise that again up
  // to its hard limit without privileges.
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
  lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

NoFreeDescriptor::~NoFreeDescriptor() {
  if (lowered_) {
    setrlimit(RLIMIT_NOFILE, &previous_);
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nettest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing; an exception
  // leaving a destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SocketPair::SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    ours = Fd(fds[0]);
    peer = Fd(fds[1]);
  }
}

TcpPair::TcpPair() {
  LoopbackListener listener;
  client = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // The kernel completes the connection into the listener's backlog, so connect returns before
  // Accept is called and one thread can make both ends. On failure server stays empty, which the
  // tests check before going on.
  if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    client.reset();
    return;
  }
  server = listener.Accept();
}

void CloseWithReset(Fd& fd) {
  // Lingering switched on with a time of zero makes close drop the connection with a reset.
  linger abort{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd.reset();
}

namespace {

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies both certificates: "hash" is computed from the key of cert, and
  // "keyid:always" takes the key identifier of issuer.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) {
    throw std::runtime_error("bad certificate extension " + value);
  }
  // X509_add_ext stores a copy, so the original is still ours to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

Credential MakeCredential(const CertificateRequest& request, const Credential* issuer) {
  static long serial = 1;
  Credential made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  // X.509 counts versions from zero: 2 means version 3, the one that can carry extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Both offsets count from now: -7200 and -3600 give a certificate that ran from two hours ago to
  // one hour ago and has expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), request.validFromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), request.validToSeconds);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0);
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  // The order matters for a self-signed certificate, which is its own issuer: the authority
  // identifier is taken from the subject identifier, so that one must be present first, and its
  // hash needs the public key set above.
  addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (request.isCa) {
    addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
  }
  if (!request.subjectAltName.empty()) {
    addExtension(cert, issuerCert, NID_subject_alt_name, request.subjectAltName);
  }
  EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
  // The signature covers all the fields and extensions, so signing comes after the last of them.
  if (X509_sign(cert, signingKey, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the test certificate");
  }
  return made;
}

std::string CertificatePem(X509* cert) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(memory, &data);
  // data points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(memory);
  return pem;
}

namespace {

// Runs inside SSL_accept on the server thread. A client that sends no name leaves the record at
// its defaults, and the handshake goes on in either case.
int recordServerName(SSL* ssl, int*, void* arg) {
  auto* seen = static_cast<TlsTestServer::Seen*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name != nullptr) {
    seen->sniSent = true;
    seen->serverName = name;
  }
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsTestServer::TlsTestServer(const Options& options) : options_(options) {
  context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context_, options.credential->cert.get());
  SSL_CTX_use_PrivateKey(context_, options.credential->key.get());
  SSL_CTX_set_min_proto_version(context_, options.minVersion);
  SSL_CTX_set_max_proto_version(context_, options.maxVersion);
  SSL_CTX_set_tlsext_servername_callback(context_, recordServerName);
  SSL_CTX_set_tlsext_servername_arg(context_, &seen_);
  // Started last, because the thread uses the context, the listener and the record at once.
  thread_ = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer() {
  // The stop flag comes first, so that a stalled thread woken by Release finds it set and skips
  // its reading. The context may be freed only after the join, when the thread no longer uses it.
  stop_ = true;
  Release();
  if (thread_.joinable()) {
    thread_.join();
  }
  SSL_CTX_free(context_);
}

void TlsTestServer::Release() {
  std::lock_guard lock(mutex_);
  // Set under the mutex and tested by the waiting thread's predicate, so a Release that comes
  // before the wait is not lost.
  releasedFlag_ = true;
  released_.notify_all();
}

// A stalled server must be released first, or the join waits for good. A second call finds nothing
// to join and returns the same record.
TlsTestServer::Seen TlsTestServer::Finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return seen_;
}

void TlsTestServer::serve() {
  // The server writes with plain write(2) through OpenSSL; a client that has gone must not
  // kill the test process. The signal is thread-directed, so blocking it here is enough, and
  // the client side under test still runs with the default action.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Fd client;
  // Waiting in slices of 50ms lets the thread notice the stop flag between them. After 100 slices,
  // about five seconds without a client, it gives up and accepted stays false.
  for (int round = 0; round < 100 && !stop_ && client.get() < 0; ++round) {
    client = listener_.Accept(std::chrono::milliseconds(50));
  }
  if (client.get() < 0) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    seen_.accepted = true;
  }
  // A client that misbehaves must not hold the test up for long.
  timeval patience{5, 0};
  // A read or write that blocks for five seconds then fails, which SSL_read and SSL_write pass on
  // as an error, and that ends the loops in serveClient.
  setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  serveClient(client.get());
}

void TlsTestServer::serveClient(int fd) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, fd);
  bool done = SSL_accept(ssl) == 1;
  {
    std::lock_guard lock(mutex_);
    seen_.handshakeDone = done;
    if (done) {
      seen_.version = SSL_get_version(ssl);
    }
  }
  if (done && options_.after == After::kEcho) {
    char buffer[4096];
    int count = 0;
    while ((count = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
      SSL_write(ssl, buffer, count);
    }
  } else if (done && options_.after == After::kSilent) {
    char buffer[1];
    while (!stop_ && SSL_read(ssl, buffer, 1) > 0) {
    }
  } else if (done && options_.after == After::kCloseNotify) {
    SSL_shutdown(ssl);
  } else if (done && options_.after == After::kStall) {
    {
      std::unique_lock lock(mutex_);
      // The wait gives the mutex up while it sleeps; otherwise Release could not set the flag.
      released_.wait(lock, [this] { return releasedFlag_; });
    }
    char buffer[65536];
    size_t total = 0;
    int count = 0;
    while (!stop_ && (count = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
      total += static_cast<size_t>(count);
    }
    std::lock_guard lock(mutex_);
    seen_.bytesRead = total;
  }
  // SSL_free sends no close_notify, so After::kClose, which has no branch above, ends in a bare
  // close of the socket. The descriptor stays open until the caller's Fd goes out of scope.
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace nettest
