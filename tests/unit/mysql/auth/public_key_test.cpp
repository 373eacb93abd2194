/*
 * Tests password encryption by playing the server: a generated RSA key is written out as PEM,
 * EncryptPassword encrypts with it, and the private half decrypts the result for comparison with
 * the masked password. One key serves the whole suite because generating it is slow. The other
 * tests cover keys and passwords that must be refused, and the detection of a PEM block in
 * received data.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "mysql/auth/auth.h"

namespace mysql::auth {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The pointer leads into the BIO's own buffer, so the bytes are copied here, before the caller's
// smart pointer frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo).
std::string publicKeyInfoPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
  return bioText(bio.get());
}

// "-----BEGIN RSA PUBLIC KEY-----" (PKCS #1).
std::string rsaPublicKeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // "type-specific" selects the PKCS #1 structure for an RSA key, and the selection flag keeps the
  // private part out of the output.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  EXPECT_EQ(OSSL_ENCODER_to_bio(encoder.get(), bio.get()), 1);
  return bioText(bio.get());
}

std::string decrypt(EVP_PKEY* key, const std::string& cipher) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  // The context must be initialized for decryption before the padding and digest can be set. Both
  // must match what the encrypting side used, or decryption fails.
  EXPECT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()), 1);
  // The buffer is larger than the 256 bytes a 2048-bit key can yield. The size goes in as capacity
  // and comes back as the real length, to which the text is then cut.
  std::string plain(512, '\0');
  size_t size = plain.size();
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in,
                       cipher.size()) != 1) {
    ADD_FAILURE() << "decryption failed";
    return "";
  }
  plain.resize(size);
  return plain;
}

class EncryptPasswordTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The bit count goes through variable arguments,
  // where nothing converts it, so it must be passed as a size_t.
  static void SetUpTestSuite() { rsaKey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}); }
  static void TearDownTestSuite() { EVP_PKEY_free(rsaKey_); }

  // Owned by the suite and freed in TearDownTestSuite; it stays null if key generation fails.
  static EVP_PKEY* rsaKey_;
};

EVP_PKEY* EncryptPasswordTest::rsaKey_ = nullptr;

TEST_F(EncryptPasswordTest, TheServerRecoversThePasswordMaskedWithTheScramble) {
  ASSERT_NE(rsaKey_, nullptr);
  const std::string scramble = "ABCDEFGHIJKLMNOPQRST";
  // In the last row 0x01 turns 'A' (0x41) into '@' (0x40). Byte 21 wraps round to 'A' and gives
  // '@' again, and the closing NUL meets 'B' and leaves 'B'.
  const struct {
    std::string password;
    std::string plain;  // (password + NUL) XOR the scramble repeated, written out by hand
  } cases[] = {
      {"", std::string("A")},  // 0x00 ^ 'A'
      {"ab", std::string{'a' ^ 'A', 'b' ^ 'B', 'C'}},
      {std::string(21, '\x01'), std::string("@CBEDGFIHKJMLONQPSRU") + std::string{'@', 'B'}},
  };
  for (const std::string& pem : {publicKeyInfoPem(rsaKey_), rsaPublicKeyPem(rsaKey_)}) {
    SCOPED_TRACE(pem.substr(0, 30));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.password.size());
      Result<std::string> cipher = EncryptPassword(c.password, scramble, pem);
      ASSERT_TRUE(cipher.ok()) << cipher.error().text();
      EXPECT_EQ(cipher->size(), 256u);
      // OAEP padding is random, so the cipher text differs on each call and can only be checked by
      // decrypting it.
      EXPECT_EQ(decrypt(rsaKey_, *cipher), c.plain);
    }
  }
}

TEST_F(EncryptPasswordTest, Refusals) {
  // This key parses without error, so only the check of the key type can refuse it.
  KeyPtr ecKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  ASSERT_NE(ecKey, nullptr);
  const std::string garbage = "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n";
  // With a 256-byte modulus and SHA-1, OAEP holds at most 256 - 2*20 - 2 = 214 bytes. The
  // 300-character password and its NUL need 301.
  const struct {
    const char* name;
    std::string pem;
    std::string password;
    // Only the start is compared, as the detail that follows the colon is not fixed here.
    std::string errorStart;
  } cases[] = {
      {"EC key", publicKeyInfoPem(ecKey.get()), "secret", "the server's public key is not an RSA key"},
      {"no key in the block", garbage, "secret", "could not read the server's public key: "},
      {"a certificate request label", "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n", "secret",
       "could not read the server's public key: "},
      {"password too long for the key", publicKeyInfoPem(rsaKey_), std::string(300, 'p'),
       "could not encrypt the password: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> cipher = EncryptPassword(c.password, "ABCDEFGHIJKLMNOPQRST", c.pem);
    ASSERT_FALSE(cipher.ok());
    EXPECT_EQ(cipher.error().text().substr(0, c.errorStart.size()), c.errorStart) << cipher.error().text();
    // A failure must leave nothing in OpenSSL's error queue for a later TLS call to trip over.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// Text before the block and a missing final newline are accepted, but a BEGIN line without its END
// line is not.
TEST(HasPemBlockTest, Cases) {
  const struct {
    std::string data;
    bool expected;
  } cases[] = {
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", true},
      {"leading text\n-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----", true},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n", false},
      {"BEGIN PUBLIC KEY", false},
      {"", false},
      {"\x04", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(HasPemBlock(c.data), c.expected);
  }
}

}  // namespace
}  // namespace mysql::auth
