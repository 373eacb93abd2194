// Memory running out inside OpenSSL, at each of its allocations in turn: every primitive that
// computes with it gives either its right answer or the error for memory, never an exception or
// another error.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <string>

#include "mysql/auth/auth.h"
#include "tests/support/byte_text.h"
#include "tests/support/openssl_allocations.h"
#include "tests/support/test_names.h"

namespace mysql::auth {
namespace {

using cardroll::testing::Hex;
using cardroll::testing::OpenSslAllocations;

const bool kCounted = OpenSslAllocations::Install();

const std::string kScramble20 =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";
const std::string kScramble32 = kScramble20 + "abcdefghijkl";

// A fresh RSA key's public half, made while every allocation succeeds.
std::string publicKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

struct PrimitiveCase {
  std::string name;
  std::function<Result<std::string>()> compute;
  // The answer's hex, or its length where it is randomised; empty: as without any failure.
  std::string expectedHex;
  size_t expectedSize = 0;
};

void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemoryTest : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(OutOfMemoryTest, EveryFailedAllocationGivesTheErrorForMemory) {
  ASSERT_TRUE(kCounted) << "OpenSSL allocated before the test could count its allocations";
  const PrimitiveCase& c = GetParam();
  // OpenSSL's one-time set-up (its configuration, the random generator) stays failed once it has
  // failed, so the sweep begins after a first computation; the program's sweep of address-space
  // limits covers the set-up.
  ASSERT_TRUE(c.compute().ok());
  size_t failures = 0;
  for (size_t first = 0;; ++first) {
    ASSERT_LT(first, 100000u) << "no end of allocations";
    OpenSslAllocations::FailFrom(first);
    Result<std::string> result = c.compute();
    bool failed = OpenSslAllocations::Disarm();
    if (!result.ok()) {
      EXPECT_TRUE(failed) << "failed with no allocation refused: " << result.error().text();
      EXPECT_EQ(result.error().kind(), ErrorKind::kNoMemory) << "from allocation " << first;
      EXPECT_EQ(result.error().text(), "cannot allocate memory") << "from allocation " << first;
      ++failures;
      continue;
    }
    if (c.expectedSize != 0) {
      EXPECT_EQ(result->size(), c.expectedSize) << "from allocation " << first;
    } else {
      EXPECT_EQ(Hex(*result), c.expectedHex) << "from allocation " << first;
    }
    if (!failed) break;  // past the last allocation: the whole computation ran
  }
  // The library allocated at all, so the sweep saw a failure.
  EXPECT_GT(failures, 0u);
}

std::vector<PrimitiveCase> primitiveCases() {
  std::string pem = publicKeyPem();
  return {
      {"native password", [] { return ScrambleNativePassword(kScramble20, "secret"); },
       "b32bb3a583e1340c0a1108d58b1be49781ad8c2f"},
      {"caching_sha2", [] { return ScrambleCachingSha2(kScramble20, "secret"); },
       "746ebe205d56a0707acb3e796e834e0dd7b1d61743b26bd5202c7a623230c7c9"},
      {"ed25519", [] { return SignEd25519(kScramble32, "secret"); },
       Hex(*SignEd25519(kScramble32, "secret"))},
      {"password under the server's key", [pem] { return EncryptPassword("secret", kScramble20, pem); }, "",
       256},
  };
}

INSTANTIATE_TEST_SUITE_P(Primitives, OutOfMemoryTest, ::testing::ValuesIn(primitiveCases()),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql::auth
