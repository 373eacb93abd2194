/*
 * Lets OpenSSL reach the socket through the replaceable calls of SocketCallsInUse. NewSocketBio
 * makes a BIO from one shared method table and stores the descriptor in it through controlSocket;
 * the read and write callbacks fetch it back the same way. Retry flags set by those callbacks tell
 * the library a call to repeat from one that failed.
 */
#include "mysql/net/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "mysql/net/socket_calls.h"

namespace mysql::net {
namespace {

bool retryLater(int errorNumber) {
  return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK || errorNumber == EINTR;
}

int fdOf(BIO* bio) { return BIO_get_fd(bio, nullptr); }

int writeSocket(BIO* bio, const char* data, int size) {
  // A flag left from an earlier call would make a real failure look like one to retry.
  BIO_clear_retry_flags(bio);
  ssize_t sent = SocketCallsInUse().sendBytes(fdOf(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && retryLater(errno)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(sent);
}

int readSocket(BIO* bio, char* buffer, int capacity) {
  BIO_clear_retry_flags(bio);
  ssize_t received = SocketCallsInUse().receiveBytes(fdOf(bio), buffer, static_cast<size_t>(capacity), 0);
  if (received < 0 && retryLater(errno)) {
    BIO_set_retry_read(bio);
  }
  if (received == 0) {
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // the library tells an end of stream from an error by it
  }
  return static_cast<int>(received);
}

long controlSocket(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      // The descriptor itself is kept in the data pointer, cast to an integer and back, so there
      // is no allocation to free.
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD: {
      if (BIO_get_init(bio) == 0) {
        return -1;
      }
      int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      if (pointer != nullptr) {
        *static_cast<int*>(pointer) = fd;
      }
      return fd;
    }
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    // Writes go straight to the socket, so there is nothing to flush; 0 would tell the library
    // that flushing failed.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      (void)number;
      return 0;
  }
}

BIO_METHOD* socketMethod() {
  // Built once, on first use, even with several threads. A failed build is kept too, and
  // NewSocketBio then returns null each time.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "cardroll socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, writeSocket);
      BIO_meth_set_read(made, readSocket);
      BIO_meth_set_ctrl(made, controlSocket);
    }
    return made;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
  BIO_METHOD* method = socketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio != nullptr) {
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
  }
  return bio;
}

}  // namespace mysql::net
