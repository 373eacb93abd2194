/*
 * Computes the server's side of several MySQL login methods and makes the key material that a test
 * connection needs. The answer functions derive from password and scramble what a client should
 * have sent, so a caller compares the two; Ed25519 and RSA work the other way and take the
 * client's bytes as input. The RSA key and the TLS material are function-local statics, built on
 * first use and then shared by later calls in the process. TLS set-up runs from CA key to CA
 * certificate, to two server certificates, to one context for each.
 */
#include "tests/support/test_server_crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace cardroll::testing::crypto {
namespace {

// The buffer fits the largest digest OpenSSL has; length reports the real size, 20 bytes for SHA-1
// and 32 for SHA-256. The result is raw bytes, not hex.
std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

// The pre-4.1 password hash: two 31-bit words; blanks and tabs are skipped.
void oldHash(const std::string& text, uint32_t result[2]) {
  // Unsigned arithmetic wraps at 32 bits, which the hash relies on. The text "a" gives 0x60671C89
  // and 0x6665C3FA.
  uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t') continue;
    uint32_t tmp = c;
    nr ^= (((nr & 63) + add) * tmp) + (nr << 8);
    // Uses nr as just changed by the line above, so the two updates cannot be swapped.
    nr2 += (nr2 << 8) ^ nr;
    add += tmp;
  }
  result[0] = nr & 0x7FFFFFFFu;
  result[1] = nr2 & 0x7FFFFFFFu;
}

struct OldRandom {
  uint32_t seed1, seed2;
  static constexpr uint32_t kMax = 0x3FFFFFFFu;
  double next() {
    // The product is formed in 64 bits so that it cannot wrap before the modulo. Seeds 1 and 1
    // become 4, then 4 + 1 + 33 = 38, because the second step uses the new seed1.
    seed1 = static_cast<uint32_t>((uint64_t{seed1} * 3 + seed2) % kMax);
    seed2 = static_cast<uint32_t>((uint64_t{seed1} + seed2 + 33) % kMax);
    return static_cast<double>(seed1) / kMax;
  }
};

void fail(const char* what) { throw std::runtime_error(std::string("test server crypto: ") + what); }

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// If generation throws, the static stays uninitialised and the next call tries again. The key is
// never freed, so callers only borrow it.
EVP_PKEY* rsaKey() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* made = EVP_RSA_gen(2048);
    if (made == nullptr) fail("RSA key generation");
    return made;
  }();
  return key;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // data points into memory the BIO owns, hence the copy before the BIO is freed.
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("certificate extension");
  // The certificate takes its own copy of the extension, so ours is freed afterwards; -1 appends
  // it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                        const char* names = "DNS:localhost,IP:127.0.0.1") {
  X509Ptr cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  // Without an issuer the certificate names itself as issuer, so its subject must be filled in
  // before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Host names are checked against this list, which is what sets the two server certificates
    // apart for a client.
    addExtension(cert.get(), signer, NID_subject_alt_name, names);
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // "hash" is computed from the certificate's public key, so the key must be set already.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The signature covers everything set above; a field changed after this line would make it
  // invalid.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) fail("certificate signing");
  return cert;
}

std::string writeCaFile(X509* ca) {
  static char dir[] = "/tmp/cardroll-test-ca-XXXXXX";
  // mkdtemp replaces the X characters in place, so this function can succeed only once per
  // process; tlsMaterial calls it from a static initialiser.
  if (mkdtemp(dir) == nullptr) fail("temporary directory");
  std::string path = std::string(dir) + "/ca.pem";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) fail("CA file");
  PEM_write_X509(file, ca);
  std::fclose(file);
  // Constructed before the handler is registered, and therefore destroyed after the handler has
  // run. The directory can be removed only once the file in it is gone.
  static std::string removePath = path;
  std::atexit([] {
    ::unlink(removePath.c_str());
    ::rmdir(dir);
  });
  return path;
}

struct TlsMaterial {
  SSL_CTX* context = nullptr;
  SSL_CTX* otherHostContext = nullptr;
  std::string caFile;
};

SSL_CTX* serverContext(X509* certificate, EVP_PKEY* key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The certificate goes in first, so that loading the key also checks that the two match. The
  // context takes its own references, and the caller may free both afterwards.
  if (SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
    fail("TLS context");
  }
  return context;
}

TlsMaterial makeTlsMaterial() {
  PkeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  PkeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !serverKey) fail("EC key generation");
  X509Ptr ca = makeCertificate(caKey.get(), "cardroll test CA", nullptr, caKey.get(), 1);
  X509Ptr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(), 2);
  X509Ptr otherHost =
      makeCertificate(serverKey.get(), "other.invalid", ca.get(), caKey.get(), 3, "DNS:other.invalid");
  TlsMaterial material;
  material.caFile = writeCaFile(ca.get());
  material.context = serverContext(server.get(), serverKey.get());
  material.otherHostContext = serverContext(otherHost.get(), serverKey.get());
  return material;
}

const TlsMaterial& tlsMaterial() {
  static TlsMaterial material = makeTlsMaterial();
  return material;
}

}  // namespace

std::string Sha1(const std::string& data) { return digest(EVP_sha1(), data); }
std::string Sha256(const std::string& data) { return digest(EVP_sha256(), data); }

// Applying the same key twice restores the data, so this serves both to mask and to unmask. With a
// 3-byte key, byte 3 uses key[0] again; an empty key returns early because the modulo would divide
// by zero.
std::string XorCyclic(const std::string& data, const std::string& key) {
  std::string out = data;
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

std::string NativePasswordAnswer(const std::string& password, const std::string& scramble) {
  if (password.empty()) return {};
  std::string stage1 = Sha1(password);
  // The scramble comes before the double hash here, while CachingSha2Answer hashes them in the
  // opposite order. Only the first 20 scramble bytes count, so a trailing NUL does no harm.
  return XorCyclic(stage1, Sha1(scramble.substr(0, 20) + Sha1(stage1)));
}

std::string CachingSha2Answer(const std::string& password, const std::string& scramble) {
  if (password.empty()) return {};
  std::string stage1 = Sha256(password);
  return XorCyclic(stage1, Sha256(Sha256(stage1) + scramble.substr(0, 20)));
}

std::string OldPasswordAnswer(const std::string& password, const std::string& scramble8) {
  if (password.empty()) return {};
  uint32_t hashPass[2], hashMessage[2];
  oldHash(password, hashPass);
  oldHash(scramble8.substr(0, 8), hashMessage);
  OldRandom random{(hashPass[0] ^ hashMessage[0]) % OldRandom::kMax,
                   (hashPass[1] ^ hashMessage[1]) % OldRandom::kMax};
  std::string out(8, '\0');
  // next() lies in [0, 1), so each byte starts between 64 and 94. The XOR with extra, 0 to 30,
  // touches only the low five bits, leaving 64 to 95 and never a NUL.
  for (char& c : out) c = static_cast<char>(std::floor(random.next() * 31) + 64);
  char extra = static_cast<char>(std::floor(random.next() * 31));
  for (char& c : out) c = static_cast<char>(c ^ extra);
  return out;
}

bool VerifyEd25519(const std::string& password, const std::string& scramble, const std::string& signature) {
  // sodium_init returns 1 when it has run before, so only a negative result is a failure.
  if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) return false;
  unsigned char hash[crypto_hash_sha512_BYTES];
  crypto_hash_sha512(hash, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  // The password's SHA-512 is used directly as the private scalar: the low three bits are cleared,
  // the top bit is cleared and the next one set. The multiplication below therefore must not
  // clamp.
  hash[0] &= 248;
  hash[31] &= 127;
  hash[31] |= 64;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  if (crypto_scalarmult_ed25519_base_noclamp(publicKey, hash) != 0) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(scramble.data()), scramble.size(),
                                     publicKey) == 0;
}

const std::string& RsaPublicKeyPem() {
  static std::string pem = [] {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), rsaKey());
    return bioText(bio.get());
  }();
  return pem;
}

std::optional<std::string> RsaDecrypt(const std::string& cipher) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsaKey(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  size_t length = 0;
  // With no output buffer the call only reports an upper bound, 256 bytes for this key. The second
  // call sets length to the real size, and the resize drops the rest.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, in, cipher.size()) <= 0) return std::nullopt;
  std::string out(length, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, cipher.size()) <=
      0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The context belongs to the shared material, so callers must not free it.
SSL_CTX* ServerTlsContext(bool otherHost) {
  return otherHost ? tlsMaterial().otherHostContext : tlsMaterial().context;
}
const std::string& CaCertificateFile() { return tlsMaterial().caFile; }

std::string RandomScramble(size_t length) {
  std::string out(length, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(length));
  // Printable and free of NUL, blank and tab, as servers make them.
  for (char& c : out) c = static_cast<char>(33 + static_cast<unsigned char>(c) % 94);
  return out;
}

}  // namespace cardroll::testing::crypto
