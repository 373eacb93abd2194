// OpenSSL's allocations routed through a counter that can make them fail from a chosen one on, as
// when memory runs out in the middle of a computation. Installed before OpenSSL allocates anything
// (from a test file's static initialiser); until armed every allocation simply succeeds. Armed for
// the calling thread only, so that a peer on a thread of its own keeps its memory.
#pragma once

#include <openssl/crypto.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace cardroll::testing {

class OpenSslAllocations {
 public:
  // Whether the counter is in place: OpenSSL accepts it only before its first allocation.
  static bool Install() { return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1; }

  // The `first` allocation from now (0: the next one) and every later one fail.
  static void FailFrom(size_t first) {
    counted_ = 0;
    failed_ = false;
    firstFailing_ = first;
    armed_ = true;
  }
  // Every allocation succeeds again; whether one failed since FailFrom.
  static bool Disarm() {
    armed_ = false;
    return failed_;
  }

 private:
  // A refusal sets errno as malloc's does.
  static bool fails() {
    if (!armed_ || counted_++ < firstFailing_) return false;
    failed_ = true;
    errno = ENOMEM;
    return true;
  }
  static void* allocate(size_t size, const char*, int) { return fails() ? nullptr : std::malloc(size); }
  static void* reallocate(void* block, size_t size, const char*, int) {
    return fails() ? nullptr : std::realloc(block, size);
  }
  static void release(void* block, const char*, int) { std::free(block); }

  static inline thread_local bool armed_ = false;
  static inline thread_local bool failed_ = false;
  static inline thread_local size_t counted_ = 0;
  static inline thread_local size_t firstFailing_ = 0;
};

}  // namespace cardroll::testing
