// The challenge responses computed from the password and the server's scramble.
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "mysql/auth/auth.h"
#include "mysql/base/openssl_reason.h"

namespace mysql::auth {

namespace {

// The digest of the parts joined. Only memory running out makes it fail in practice: the
// algorithms are built into the library.
Result<std::string> digest(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
  ERR_clear_error();
  errno = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (context == nullptr) {
    return Error::OutOfMemory();  // the context is one allocation, and says nothing else
  }
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int size = 0;
  bool ok = EVP_DigestInit_ex(context.get(), md, nullptr) == 1;
  for (std::string_view part : parts) {
    ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size) == 1;
  if (!ok) {
    return TakeOpenSslError(ErrorKind::kLibrary, "message digest failed: ");
  }
  return out;
}

Result<std::string> sha1(std::initializer_list<std::string_view> parts) { return digest(EVP_sha1(), parts); }
Result<std::string> sha256(std::initializer_list<std::string_view> parts) {
  return digest(EVP_sha256(), parts);
}
Result<std::string> sha512(std::initializer_list<std::string_view> parts) {
  return digest(EVP_sha512(), parts);
}

// a ^= b, over the length of a (b at least as long).
void xorInto(std::string& a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<char>(a[i] ^ b[i]);
  }
}

// stage1 ^ SHA1(scramble, SHA1(stage1)), stage1 = SHA1(password); SHA-256 in place of SHA-1 and the
// scramble last for caching_sha2_password.
Result<std::string> scrambleWith(Result<std::string> (*hash)(std::initializer_list<std::string_view>),
                                 std::string_view scramble, std::string_view password, bool scrambleFirst) {
  Result<std::string> stage1 = hash({password});
  if (!stage1.ok()) {
    return stage1;
  }
  Result<std::string> stage2 = hash({*stage1});
  if (!stage2.ok()) {
    return stage2;
  }
  Result<std::string> mask = scrambleFirst ? hash({scramble, *stage2}) : hash({*stage2, scramble});
  if (!mask.ok()) {
    return mask;
  }
  xorInto(*stage1, *mask);
  return stage1;
}

}  // namespace

Result<std::string> ScrambleNativePassword(std::string_view scramble, std::string_view password) {
  return scrambleWith(sha1, scramble.substr(0, kNativeScrambleSize), password, true);
}

Result<std::string> ScrambleCachingSha2(std::string_view scramble, std::string_view password) {
  return scrambleWith(sha256, scramble, password, false);
}

namespace {

// The pre-4.1 password hash: two 31-bit words; blanks and tabs do not count.
std::array<uint32_t, 2> oldHash(std::string_view text) {
  uint32_t nr = 1345345333;
  uint32_t add = 7;
  uint32_t nr2 = 0x12345671;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      continue;
    }
    uint32_t value = static_cast<uint8_t>(c);
    nr ^= (((nr & 63) + add) * value) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += value;
  }
  return {nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF};
}

// The generator of the old scheme, seeded from both hashes.
class OldRandom {
 public:
  OldRandom(uint32_t seed1, uint32_t seed2) : seed1_(seed1 % kMax), seed2_(seed2 % kMax) {}

  double next() {
    seed1_ = (seed1_ * 3 + seed2_) % kMax;
    seed2_ = (seed1_ + seed2_ + 33) % kMax;
    return static_cast<double>(seed1_) / static_cast<double>(kMax);
  }

 private:
  static constexpr uint64_t kMax = 0x3FFFFFFF;
  uint64_t seed1_;
  uint64_t seed2_;
};

}  // namespace

std::string ScrambleOldPassword(std::string_view scramble, std::string_view password) {
  std::array<uint32_t, 2> hashPassword = oldHash(password);
  std::array<uint32_t, 2> hashScramble = oldHash(scramble.substr(0, kOldScrambleSize));
  OldRandom random(hashPassword[0] ^ hashScramble[0], hashPassword[1] ^ hashScramble[1]);
  std::string out(kOldScrambleSize, '\0');
  for (char& c : out) {
    c = static_cast<char>(std::floor(random.next() * 31) + 64);
  }
  auto extra = static_cast<char>(std::floor(random.next() * 31));
  for (char& c : out) {
    c = static_cast<char>(c ^ extra);
  }
  return out;
}

namespace {

using Scalar = std::array<unsigned char, crypto_core_ed25519_SCALARBYTES>;
using Point = std::array<unsigned char, crypto_core_ed25519_BYTES>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
std::string_view textOf(const Point& point) {
  return {reinterpret_cast<const char*>(point.data()), point.size()};
}

// A 64-byte hash reduced modulo the group order.
Scalar reduced(const std::string& hash) {
  Scalar scalar{};
  crypto_core_ed25519_scalar_reduce(scalar.data(), bytesOf(hash));
  return scalar;
}

Result<Point> timesBase(const Scalar& scalar) {
  Point point{};
  if (crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar.data()) != 0) {
    return Error(ErrorKind::kLibrary, "ed25519 scalar multiplication failed");  // a zero scalar
  }
  return point;
}

// The secret scalar of the password's key: the first half of its SHA-512, clamped.
Scalar clampedSecret(const std::string& az) {
  Scalar secret{};
  std::copy_n(az.begin(), secret.size(), secret.begin());
  secret[0] &= 248;
  secret[31] &= 63;
  secret[31] |= 64;
  return secret;
}

// R = nonce·B and S = nonce + H(R, A, scramble)·secret, with the nonce from the second half of az.
Result<std::string> sign(std::string_view scramble, const std::string& az, const Scalar& secret) {
  Result<Point> publicKey = timesBase(secret);
  if (!publicKey.ok()) {
    return std::move(publicKey).error();
  }
  Result<std::string> nonceHash = sha512({std::string_view(az).substr(32), scramble});
  if (!nonceHash.ok()) {
    return nonceHash;
  }
  Scalar nonce = reduced(*nonceHash);
  sodium_memzero(nonceHash->data(), nonceHash->size());
  Result<Point> commitment = timesBase(nonce);
  if (!commitment.ok()) {
    sodium_memzero(nonce.data(), nonce.size());
    return std::move(commitment).error();
  }
  Result<std::string> challengeHash = sha512({textOf(*commitment), textOf(*publicKey), scramble});
  if (!challengeHash.ok()) {
    sodium_memzero(nonce.data(), nonce.size());
    return challengeHash;
  }
  Scalar challenge = reduced(*challengeHash);
  Scalar product{};
  crypto_core_ed25519_scalar_mul(product.data(), challenge.data(), secret.data());
  Scalar s{};
  crypto_core_ed25519_scalar_add(s.data(), nonce.data(), product.data());
  sodium_memzero(nonce.data(), nonce.size());
  sodium_memzero(product.data(), product.size());
  std::string signature(textOf(*commitment));
  signature.append(reinterpret_cast<const char*>(s.data()), s.size());
  return signature;
}

}  // namespace

Result<std::string> SignEd25519(std::string_view scramble, std::string_view password) {
  static const int initialised = sodium_init();
  if (initialised < 0) {
    return Error(ErrorKind::kLibrary, "libsodium could not be initialised");
  }
  Result<std::string> az = sha512({password});
  if (!az.ok()) {
    return az;
  }
  Scalar secret = clampedSecret(*az);
  Result<std::string> signature = sign(scramble, *az, secret);
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(az->data(), az->size());
  return signature;
}

}  // namespace mysql::auth
