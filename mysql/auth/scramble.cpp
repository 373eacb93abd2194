// The challenge responses computed from the password and the server's scramble.
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>

#include "mysql/auth/auth.h"

namespace mysql::auth {

namespace {

// The digest of the parts joined.
std::string digest(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
  // The smart pointer frees the context on both exits, the return and the throw.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int size = 0;
  bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), md, nullptr) == 1;
  for (std::string_view part : parts) {
    // Once a step has failed, the && skips the remaining OpenSSL calls, so a null context is never
    // used. Parts are fed in order with no separator: {"ab", "c"} gives the digest of "abc".
    ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size) == 1;
  if (!ok) {
    // The library fails here only when it cannot allocate: out of memory, reported as operator new
    // reports it.
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  return out;
}

std::string sha1(std::initializer_list<std::string_view> parts) { return digest(EVP_sha1(), parts); }
std::string sha256(std::initializer_list<std::string_view> parts) { return digest(EVP_sha256(), parts); }
std::string sha512(std::initializer_list<std::string_view> parts) { return digest(EVP_sha512(), parts); }

// a ^= b, over the length of a (b at least as long).
void xorInto(std::string& a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<char>(a[i] ^ b[i]);
  }
}

}  // namespace

// Returns SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))), 20 bytes. A server that stores
// only the double hash can rebuild the mask, undo the XOR and hash the result once more to
// compare. Scramble bytes past kNativeScrambleSize are ignored.
std::string ScrambleNativePassword(std::string_view scramble, std::string_view password) {
  std::string stage1 = sha1({password});
  std::string stage2 = sha1({stage1});
  std::string mask = sha1({scramble.substr(0, kNativeScrambleSize), stage2});
  xorInto(stage1, mask);
  return stage1;
}

std::string ScrambleCachingSha2(std::string_view scramble, std::string_view password) {
  std::string stage1 = sha256({password});
  std::string stage2 = sha256({stage1});
  // The double hash comes before the scramble here, the reverse of the native method, and the
  // scramble is used at its full length. Either difference changes the response.
  std::string mask = sha256({stage2, scramble});
  xorInto(stage1, mask);
  return stage1;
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
    // Going through uint8_t keeps bytes above 0x7F positive (128 to 255) where char is signed.
    uint32_t value = static_cast<uint8_t>(c);
    // Arithmetic wraps modulo 2^32, and nr2 below needs the nr just updated. For "a" (97), nr goes
    // from 0x50305735 to 0x60671C89, nr2 becomes 0x6665C3FA and add becomes 104.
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
    // The second seed is computed from the first one's new value, so the order matters: seeds 1
    // and 2 become 5 and 40.
    seed1_ = (seed1_ * 3 + seed2_) % kMax;
    seed2_ = (seed1_ + seed2_ + 33) % kMax;
    // Seeds stay below kMax, so the result is at least 0 and below 1.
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
  // Drawn after the whole output, since each draw advances the generator. It is 0 to 30, so the
  // XOR touches only the low five bits and characters stay within 64 to 95: 70 with 5 gives 67.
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

Point timesBase(const Scalar& scalar) {
  Point point{};
  // The noclamp variant uses the scalar exactly as given. The nonce must not be altered here, or
  // the commitment would not match the s computed from it.
  if (crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar.data()) != 0) {
    throw std::runtime_error("ed25519 scalar multiplication failed");  // a zero scalar: never in practice
  }
  return point;
}

}  // namespace

std::string SignEd25519(std::string_view scramble, std::string_view password) {
  // A static local, so sodium_init runs once, on the first call, even with several threads.
  static const int initialised = sodium_init();
  (void)initialised;
  std::string az = sha512({password});
  Scalar secret{};
  std::copy_n(az.begin(), secret.size(), secret.begin());
  // Ed25519 clamping: the low three bits are cleared, making the scalar a multiple of 8, then bit
  // 255 is cleared and bit 254 set.
  secret[0] &= 248;
  secret[31] &= 63;
  secret[31] |= 64;
  Point publicKey = timesBase(secret);
  // A view of the hash's second half, not a copy, so az must stay intact until the nonce is
  // computed.
  std::string_view prefix = std::string_view(az).substr(32);
  Scalar nonce = reduced(sha512({prefix, scramble}));
  Point commitment = timesBase(nonce);
  // The verifier hashes commitment, public key and message in this same order.
  Scalar challenge = reduced(sha512({textOf(commitment), textOf(publicKey), scramble}));
  Scalar product{};
  crypto_core_ed25519_scalar_mul(product.data(), challenge.data(), secret.data());
  Scalar s{};
  // s = nonce + challenge * secret, modulo the group order; the signature is the commitment
  // followed by s, 64 bytes.
  crypto_core_ed25519_scalar_add(s.data(), nonce.data(), product.data());
  std::string signature(textOf(commitment));
  signature.append(reinterpret_cast<const char*>(s.data()), s.size());
  // Unlike a plain memset before the end of scope, sodium_memzero is not optimised away.
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(az.data(), az.size());
  return signature;
}

}  // namespace mysql::auth
