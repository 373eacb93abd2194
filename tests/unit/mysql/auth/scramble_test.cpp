/*
 * Pins the bytes that the password functions produce. The native, caching_sha2 and old scrambles
 * are compared with fixed hex vectors, while ed25519 signatures are checked against libsodium:
 * first by verifying them under a separately derived public key, then by comparing them with
 * standard Ed25519 for a password of seed length.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "mysql/auth/auth.h"
#include "tests/support/byte_text.h"

namespace mysql::auth {
namespace {

using cardroll::testing::Hex;

// Holds no zero byte, so building the string from a plain literal keeps all twenty bytes.
const std::string kCounting =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";
const std::string kLetters = "abcdefghijklmnopqrst";

// The expected text has two hex digits per byte: 40 for a native scramble, 64 for caching_sha2 and
// 16 for the old one.
struct Vector {
  std::string scramble;
  std::string password;
  const char* expected;
};

// Expected values computed with Python's hashlib (native, caching_sha2) and a separate Python
// transcription of the pre-4.1 algorithm, checked against OLD_PASSWORD('password') =
// 5d2e19393cc5ef67.
TEST(ScrambleTest, NativePassword) {
  const Vector cases[] = {
      {kCounting, "secret", "b3a9479d408e6fcd6ea8613849b7e83a550c1eae"},
      {kCounting, "pass word\t!", "05f2bb6584bb83ec5bd281d96a61a592e411e0fb"},
      {kCounting, "\xc3\xa9t\xc3\xa9", "321ed1ff1c83f8e42cfe8ff6564f9b94bbc7c8e9"},
      {kLetters, "secret", "88fc0f26ccf164460d805be9782caa3c1b457bd6"},
      {kLetters + std::string("\0xyz", 4), "secret",
       "88fc0f26ccf164460d805be9782caa3c1b457bd6"},  // first 20 only
      {kLetters, "pass word\t!", "ff91dfdba996e9e90a8e74b24f42047367a62bcf"},
  };
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(Hex(*ScrambleNativePassword(c.scramble, c.password)), c.expected);
  }
}

TEST(ScrambleTest, CachingSha2) {
  const Vector cases[] = {
      {kCounting, "secret", "7469e4e2ac2368f39b03dc2e6889f81974515713d4f31184dbc56f25d97d4bf7"},
      {kCounting, "pass word\t!", "1e1c4197ea43cc88a1f25c5721572cc356dff4c659e3606613e7f26e388b951a"},
      {kCounting, "\xc3\xa9t\xc3\xa9", "1fd31500fef2b362b7b815f7273c300d74a2913d04196184d748da89c0e62a42"},
      {kLetters, "secret", "c7656e8c8daef51384de1d2237c579dc6b1abf77e20b1335c1532c5913e15a6b"},
      {kLetters, "\xc3\xa9t\xc3\xa9", "b6dea2fe7e621dae56f4da27bcc615831f3a61d6ae6720f07d5fb868142d8450"},
  };
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(Hex(*ScrambleCachingSha2(c.scramble, c.password)), c.expected);
  }
}

// The vectors are the bare eight bytes, without the zero byte that the login response adds. Rows
// with password bytes above 0x7f would catch those bytes entering the sum as negative numbers.
TEST(ScrambleTest, OldPassword) {
  const Vector cases[] = {
      {kCounting, "secret", "415de08c96146948"},
      {kCounting, "pass word\t!", "574e6688e65346b8"},  // blanks and tabs do not count
      {kCounting, "password!", "574e6688e65346b8"},
      {kCounting, "\xc3\xa9t\xc3\xa9", "514c545a5e4f5d4c"},
      {kLetters, "secret", "544c5456514f545d"},
      {kLetters, "pass word\t!", "4d4a4152564e5447"},
      {kLetters, "\xc3\xa9t\xc3\xa9", "4a5346405d5d475b"},
  };
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(Hex(ScrambleOldPassword(c.scramble, c.password)), c.expected);
  }
}

// The public key of a password, computed another way: libsodium's own SHA-512 and its clamping
// scalar multiplication.
std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKeyOf(std::string_view password) {
  std::array<unsigned char, crypto_hash_sha512_BYTES> az{};
  // SHA-512 gives 64 bytes, of which the multiplication below reads the first 32 as its scalar and
  // clamps them itself, so they are passed on as they are.
  crypto_hash_sha512(az.data(), reinterpret_cast<const unsigned char*>(password.data()), password.size());
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  // EXPECT because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_EQ(crypto_scalarmult_ed25519_base(key.data(), az.data()), 0);
  return key;
}

TEST(SignEd25519Test, SignaturesVerifyUnderThePasswordsKey) {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure, so either test may
  // run first or alone.
  ASSERT_GE(sodium_init(), 0);
  const std::string scrambles[] = {std::string(32, '\0'), "0123456789abcdef0123456789abcdef",
                                   std::string(32, '\xff')};
  const std::string passwords[] = {"", "secret", std::string(100, 'p'), "\xc3\xa9t\xc3\xa9"};
  for (const std::string& scramble : scrambles) {
    for (const std::string& password : passwords) {
      SCOPED_TRACE(Hex(scramble) + " / " + password);
      std::string signature = *SignEd25519(scramble, password);
      // Must stop the test on a wrong size: the verification takes only a pointer and reads 64
      // bytes from it.
      ASSERT_EQ(signature.size(), crypto_sign_BYTES);
      auto key = publicKeyOf(password);
      const auto* message = reinterpret_cast<const unsigned char*>(scramble.data());
      const auto* signatureBytes = reinterpret_cast<const unsigned char*>(signature.data());
      EXPECT_EQ(crypto_sign_verify_detached(signatureBytes, message, scramble.size(), key.data()), 0);
      // Another password's key must not accept it.
      auto otherKey = publicKeyOf(password + "x");
      EXPECT_NE(crypto_sign_verify_detached(signatureBytes, message, scramble.size(), otherKey.data()), 0);
    }
  }
}

// With a 32-byte password the scheme is standard Ed25519 with the password as the seed.
TEST(SignEd25519Test, A32BytePasswordSignsAsTheSeedOfStandardEd25519) {
  ASSERT_GE(sodium_init(), 0);
  const std::string password = "correct horse battery staple!!!!";
  // The key generation below reads 32 bytes through a bare pointer; the phrase is 28 characters
  // plus four exclamation marks.
  ASSERT_EQ(password.size(), crypto_sign_SEEDBYTES);
  const std::string scramble = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
  crypto_sign_seed_keypair(publicKey.data(), secretKey.data(),
                           reinterpret_cast<const unsigned char*>(password.data()));
  std::array<unsigned char, crypto_sign_BYTES> expected{};
  // The null argument skips the length output, as a detached signature has a fixed size of 64
  // bytes.
  crypto_sign_detached(expected.data(), nullptr, reinterpret_cast<const unsigned char*>(scramble.data()),
                       scramble.size(), secretKey.data());
  // Ed25519 uses no randomness when signing, so the two signatures can be compared byte for byte.
  // The explicit size keeps zero bytes within the expected one.
  EXPECT_EQ(Hex(*SignEd25519(scramble, password)),
            Hex({reinterpret_cast<const char*>(expected.data()), expected.size()}));
}

}  // namespace
}  // namespace mysql::auth
