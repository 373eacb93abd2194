// Encrypting the password under the server's RSA public key.
#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <memory>

#include "mysql/auth/auth.h"
#include "mysql/base/openssl_reason.h"

namespace mysql::auth {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using DecoderPtr = std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)>;

BioPtr memoryBio(std::string_view data) {
  // The BIO reads straight from the caller's bytes without copying them, so `data` must outlive
  // it.
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
}

// A "PUBLIC KEY" block (SubjectPublicKeyInfo).
KeyPtr readPublicKeyInfo(std::string_view pemData) {
  BioPtr bio = memoryBio(pemData);
  return KeyPtr(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}

// An "RSA PUBLIC KEY" block (PKCS #1).
KeyPtr readRsaPublicKey(std::string_view pemData) {
  // The decoder keeps the address of `key` and writes the result there, so `key` is declared first
  // and outlives it.
  EVP_PKEY* key = nullptr;
  DecoderPtr decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
      OSSL_DECODER_CTX_free);
  BioPtr bio = memoryBio(pemData);
  // A failed decode may already have set `key`; freeing it here leaves null as the one sign of
  // failure, also when the decoder or the BIO could not be made.
  if (decoder && bio && OSSL_DECODER_from_bio(decoder.get(), bio.get()) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return KeyPtr(key, EVP_PKEY_free);
}

Result<KeyPtr> readServerKey(std::string_view pemData) {
  // OpenSSL's error queue and errno outlast the calls that set them; stale entries would be
  // reported as the reason this key failed.
  ERR_clear_error();
  errno = 0;
  KeyPtr key = readPublicKeyInfo(pemData);
  if (!key) {
    // Drops the first parser's complaints, so that when both forms fail the queue describes the
    // second attempt.
    ERR_clear_error();
    key = readRsaPublicKey(pemData);
  }
  if (!key) {
    return TakeOpenSslError(ErrorKind::kMalformed, "could not read the server's public key: ");
  }
  // Even a successful read can leave entries queued, from the first form for instance; the
  // out-of-memory test below must see only what the type query raised.
  ERR_clear_error();
  errno = 0;
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) {
    // Telling the key's type may need an allocation of its own.
    if (TakeOpenSslFailure().outOfMemory) {
      return Error::OutOfMemory();
    }
    return Error(ErrorKind::kMalformed, "the server's public key is not an RSA key");
  }
  return key;
}

// The password and its zero byte, XORed with the scramble repeated.
std::string maskedPassword(std::string_view password, std::string_view scramble) {
  std::string plain = WithZeroByte(password);
  // An empty scramble would make the modulo below divide by zero. With 20 scramble bytes, a
  // 25-character password gives 26 bytes, and byte 20 is masked with scramble[0] again.
  if (!scramble.empty()) {
    for (size_t i = 0; i < plain.size(); ++i) {
      plain[i] = static_cast<char>(plain[i] ^ scramble[i % scramble.size()]);
    }
  }
  return plain;
}

Result<std::string> encryptOaepSha1(EVP_PKEY* key, std::string_view plain) {
  errno = 0;
  KeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  // The first encrypt call has no output buffer and only sets `size` to the room needed. OAEP with
  // SHA-1 takes 42 bytes of the modulus: a 2048-bit key holds 256 - 42 = 214 bytes, a password of
  // 213 and its zero byte; anything longer fails as kRefused.
  bool ok = context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) == 1 &&
            EVP_PKEY_encrypt(context.get(), nullptr, &size, in, plain.size()) == 1;
  std::string out(size, '\0');
  ok = ok && EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in,
                              plain.size()) == 1;
  if (!ok) {
    return TakeOpenSslError(ErrorKind::kRefused, "could not encrypt the password: ");
  }
  // The second call replaced `size` with the count actually written.
  out.resize(size);
  return out;
}

}  // namespace

bool HasPemBlock(std::string_view data) {
  size_t begin = data.find("-----BEGIN ");
  if (begin == std::string_view::npos) {
    return false;
  }
  // 11 is the length of "-----BEGIN "; the search for the closing dashes starts at the label.
  // Neither the labels nor the body are checked, so a true result does not promise a readable key.
  size_t endOfLabel = data.find("-----", begin + 11);
  return endOfLabel != std::string_view::npos &&
         data.find("-----END ", endOfLabel + 5) != std::string_view::npos;
}

Result<std::string> EncryptPassword(std::string_view password, std::string_view scramble,
                                    std::string_view pemData) {
  Result<KeyPtr> key = readServerKey(pemData);
  if (!key.ok()) {
    return std::move(key).error();
  }
  // The masked temporary lives until the call returns, so the view passed on stays valid.
  return encryptOaepSha1(key->get(), maskedPassword(password, scramble));
}

}  // namespace mysql::auth
