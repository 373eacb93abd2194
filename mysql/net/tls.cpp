#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>

#include "mysql/base/openssl_reason.h"
#include "mysql/net/net_conn.h"
#include "mysql/net/socket_bio.h"
#include "mysql/net/socket_wait.h"
#include "mysql/net/system_roots.h"
#include "mysql/net/tls_session.h"

namespace mysql::net {
namespace {

using net::Clock;

// What an SSL call was doing: a failed handshake is a TLS error, a failed read or write an I/O
// error that names the connection.
enum class TlsOperation { kHandshake, kRead, kWrite };

std::string_view ioOperationName(TlsOperation operation) {
  return operation == TlsOperation::kRead ? "read" : "write";
}

SSL_CTX* makeContext(bool verify) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Servers commonly close without close_notify; that is an ordinary end of stream here.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let a failed write say how much of the data went out.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (verify) {
    if (!net::TrustSystemRoots(context)) {
      SSL_CTX_free(context);
      return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

// A context, or what kept it from being made.
struct SharedContext {
  SSL_CTX* context = nullptr;
  Error failure;
};

SharedContext makeSharedContext(bool verify) {
  ERR_clear_error();
  errno = 0;
  SSL_CTX* context = makeContext(verify);
  if (context != nullptr) {
    return {context, {}};
  }
  OpenSslFailure failure = TakeOpenSslFailure();
  return {nullptr, failure.outOfMemory ? Error::OutOfMemory()
                                       : Error(ErrorKind::kTls, "tls: cannot set up the TLS context")};
}

// One context per kind for the whole process, made on first use (thread-safe) and shared:
// the trusted roots it has read once serve every later handshake.
const SharedContext& sharedContext(bool verify) {
  static const SharedContext verifying = makeSharedContext(true);
  static const SharedContext trusting = makeSharedContext(false);
  return verify ? verifying : trusting;
}

// The verification's result when a failed certificate check was the cause, else X509_V_OK.
long failedVerification(const SSL* ssl, const OpenSslFailure& failure) {
  bool verifyFailed = ssl != nullptr && ERR_GET_LIB(failure.code) == ERR_LIB_SSL &&
                      ERR_GET_REASON(failure.code) == SSL_R_CERTIFICATE_VERIFY_FAILED;
  return verifyFailed ? SSL_get_verify_result(ssl) : X509_V_OK;
}

// OpenSSL's reason for the latest failure, and the verification result when that was the cause.
std::string libraryReason(const SSL* ssl, const OpenSslFailure& failure) {
  std::string text = failure.reason;
  long result = failedVerification(ssl, failure);
  if (result != X509_V_OK) {
    text += ": ";
    text += X509_verify_cert_error_string(result);
  }
  return text;
}

// The TLS error of a failed OpenSSL call outside the stream; out of memory when that was the cause.
Error tlsLibraryError() {
  OpenSslFailure failure = TakeOpenSslFailure();
  return failure.outOfMemory ? Error::OutOfMemory() : Error(ErrorKind::kTls, "tls: " + failure.reason);
}

Error tlsFailure(TlsOperation operation, const std::string& description, std::string_view reason) {
  if (operation == TlsOperation::kHandshake) {
    return Error(ErrorKind::kTls, "tls: " + std::string(reason));
  }
  return net::IoError(ioOperationName(operation), description, reason);
}

// What to do after an SSL call that did not complete.
enum class TlsStep { kRetry, kEnd };

// The peer ended the stream: a failure during the handshake, otherwise the end of the data.
Result<TlsStep> endOfStream(TlsOperation operation, const std::string& description) {
  if (operation == TlsOperation::kHandshake) {
    return tlsFailure(operation, description, "unexpected EOF during handshake");
  }
  return TlsStep::kEnd;
}

// Waits as OpenSSL asks (reads bounded by readDeadline, writes by writeDeadline), or turns the
// failure into the error of `operation`.
Result<TlsStep> continueAfter(SSL* ssl, int callResult, TlsOperation operation,
                              Clock::time_point readDeadline, Clock::time_point writeDeadline,
                              const std::string& description) {
  int savedErrno = errno;
  int fd = SSL_get_fd(ssl);
  switch (SSL_get_error(ssl, callResult)) {
    case SSL_ERROR_WANT_READ:
      if (Status ready = net::AwaitSocket(fd, POLLIN, readDeadline, "read", description); !ready.ok()) {
        return std::move(ready).error();
      }
      return TlsStep::kRetry;
    case SSL_ERROR_WANT_WRITE:
      if (Status ready = net::AwaitSocket(fd, POLLOUT, writeDeadline, "write", description); !ready.ok()) {
        return std::move(ready).error();
      }
      return TlsStep::kRetry;
    case SSL_ERROR_ZERO_RETURN:
      return endOfStream(operation, description);
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (savedErrno == EINTR) {
        return TlsStep::kRetry;
      }
      // A write into a socket the peer has closed (a unix socket refuses it at once, where TCP
      // still takes it and the next read finds the end): the same end of the stream.
      if (savedErrno == 0 || (savedErrno == EPIPE && operation == TlsOperation::kHandshake)) {
        return endOfStream(operation, description);
      }
      return tlsFailure(operation, description, SystemErrorText(savedErrno));
    default: {
      OpenSslFailure failure = TakeOpenSslFailure();
      if (failure.outOfMemory || failedVerification(ssl, failure) == X509_V_ERR_OUT_OF_MEM) {
        return Error::OutOfMemory();
      }
      std::string reason = libraryReason(ssl, failure);
      return tlsFailure(operation, description,
                        operation == TlsOperation::kHandshake ? reason : "tls: " + reason);
    }
  }
}

int clampedSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// Repeats an SSL_read or SSL_write (`call`) until it moves bytes, giving their count, or the peer
// has ended the stream, giving 0.
template <typename Call>
Result<size_t> tlsTransferSome(SSL* ssl, TlsOperation operation, Clock::time_point deadline,
                               const std::string& description, Call call) {
  while (true) {
    ERR_clear_error();
    errno = 0;
    int count = call();
    if (count > 0) {
      return static_cast<size_t>(count);
    }
    Result<TlsStep> step = continueAfter(ssl, count, operation, deadline, deadline, description);
    if (!step.ok()) {
      return std::move(step).error();
    }
    if (*step == TlsStep::kEnd) {
      return size_t{0};
    }
  }
}

// Sets the name that the certificate must be valid for; a host name also goes out as SNI.
Status setExpectedPeer(SSL* ssl, std::string name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) {
    return {};
  }
  ERR_clear_error();
  errno = 0;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, name.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return tlsLibraryError();
  }
  return {};
}

// Each wait of the handshake for the server gets the whole time limit, as every other read does.
Status runHandshake(SSL* ssl, std::chrono::nanoseconds readTimeout, std::chrono::nanoseconds writeTimeout,
                    const std::string& description) {
  while (true) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(ssl);
    if (result == 1) {
      return {};
    }
    Result<TlsStep> step =
        continueAfter(ssl, result, TlsOperation::kHandshake, net::DeadlineAfter(readTimeout),
                      net::DeadlineAfter(writeTimeout), description);
    if (!step.ok()) {
      return std::move(step).error();
    }
  }
}

}  // namespace

Result<size_t> NetConn::Tls::Read(uint8_t* buffer, size_t capacity, Clock::time_point deadline,
                                  const std::string& description) {
  return tlsTransferSome(ssl, TlsOperation::kRead, deadline, description,
                         [&] { return SSL_read(ssl, buffer, clampedSize(capacity)); });
}

Result<size_t> NetConn::Tls::Write(const uint8_t* data, size_t size, Clock::time_point deadline,
                                   const std::string& description) {
  Result<size_t> sent = tlsTransferSome(ssl, TlsOperation::kWrite, deadline, description,
                                        [&] { return SSL_write(ssl, data, clampedSize(size)); });
  if (sent.ok() && *sent == 0) {
    return net::IoError("write", description, SystemErrorText(EPIPE));
  }
  return sent;
}

Status NetConn::StartTls(TlsMode mode, const std::optional<std::string>& serverName) {
  if (!isOpen()) {
    return Error(ErrorKind::kTls, "tls: use of closed network connection");
  }
  if (tls_) {
    return Error(ErrorKind::kTls, "tls: the connection is already secured");
  }
  bool verify = mode == TlsMode::kVerify;
  if (verify && (!serverName || serverName->empty())) {
    return Error(ErrorKind::kTls, "tls: no server name to verify the certificate against");
  }
  const SharedContext& context = sharedContext(verify);
  if (context.context == nullptr) {
    return context.failure;
  }
  auto tls = std::make_unique<Tls>();
  ERR_clear_error();
  errno = 0;
  tls->ssl = SSL_new(context.context);
  BIO* transport = tls->ssl != nullptr ? net::NewSocketBio(fd()) : nullptr;
  if (transport == nullptr) {
    return tlsLibraryError();
  }
  SSL_set_bio(tls->ssl, transport, transport);
  if (verify) {
    if (Status named = setExpectedPeer(tls->ssl, *serverName); !named.ok()) {
      return named;
    }
  }
  Status handshake = runHandshake(tls->ssl, readTimeout_, writeTimeout_, description_);
  if (!handshake.ok()) {
    return handshake;
  }
  tls_ = std::move(tls);
  return {};
}

}  // namespace mysql::net
