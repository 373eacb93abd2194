// Authentication methods: one table of them (name, whether the settings permit it, the first
// response, what the server's more data means), and the primitives they compute with.
#pragma once

#include <string>
#include <string_view>

#include "mysql/base/error.h"

namespace mysql::auth {

// The settings that permit the methods which need permission.
struct Permissions {
  bool nativePasswords = false;
  bool oldPasswords = false;
  bool cleartextPasswords = false;
};

// What a method's answers are made from.
struct Round {
  std::string_view password;
  std::string_view scramble;  // the greeting's, or the switch's
  bool tls = false;           // the stream is (or, before the response goes, will be) encrypted
  bool localSocket = false;   // a unix socket, over which the password may travel in clear
};

// What a method does after the server's more data: maybe a packet to send, then which packet it
// awaits.
struct NextMove {
  enum class Await : uint8_t {
    kOk,   // the server's OK or ERR
    kKey,  // the server's public key, asked for (Method::keyPacket)
  };
  bool sends = false;
  std::string packet;  // when `sends`
  Await await = Await::kOk;
};

struct Method {
  std::string_view name;
  bool Permissions::*permission;  // nullptr: always permitted
  std::string_view refusal;       // when not permitted
  Result<std::string> (*firstResponse)(const Round& round);
  // The server's more data, after its header byte; nullptr: the method has none to take.
  Result<NextMove> (*moreData)(const Round& round, std::string_view data);
  // The whole packet that answers NextMove::Await::kKey; nullptr: the method never asks.
  Result<NextMove> (*keyPacket)(const Round& round, std::string_view packet);
};

// The method of that exact name, or nullptr when the client does not know it.
const Method* FindMethod(std::string_view name);

// The response to the scramble for `method`, or the refusal:
//   mysql_native_password  needs allowNativePasswords; 20-byte SHA-1 scramble (empty password: empty)
//   mysql_old_password     needs allowOldPasswords; 8-byte scramble and a zero byte (empty password: empty)
//   mysql_clear_password   needs allowCleartextPasswords; the password and a zero byte
//   caching_sha2_password  always; 32-byte SHA-256 scramble (empty password: empty)
//   sha256_password        always; empty password: one zero byte; over TLS the password and a zero
//                          byte; otherwise the single byte 1, asking for the server's key
//   client_ed25519         always; the 64-byte signature; "malformed packet" unless the scramble
//                          is 32 bytes
//   anything else          "this authentication plugin is not supported"
// A scramble too short for its method gives "malformed packet".
Result<std::string> ComputeAuthResponse(std::string_view method, const Round& round,
                                        const Permissions& permissions);

inline constexpr std::string_view kNativePasswordRefused =
    "this user requires mysql native password authentication";
inline constexpr std::string_view kUnknownPlugin = "this authentication plugin is not supported";

// Scramble bytes that the methods use.
inline constexpr size_t kNativeScrambleSize = 20;
inline constexpr size_t kOldScrambleSize = 8;

// The password as it travels in clear text: followed by a zero byte.
std::string WithZeroByte(std::string_view password);

// The primitives. Those computed with the crypto libraries fail only when they do: out of memory
// (kNoMemory) or, in principle, otherwise (kLibrary).
Result<std::string> ScrambleNativePassword(std::string_view scramble, std::string_view password);
std::string ScrambleOldPassword(std::string_view scramble, std::string_view password);
Result<std::string> ScrambleCachingSha2(std::string_view scramble, std::string_view password);
// MariaDB's form: the scalar from SHA-512 of the password signs the scramble.
Result<std::string> SignEd25519(std::string_view scramble, std::string_view password);

// Whether data holds a PEM block ("-----BEGIN ...").
bool HasPemBlock(std::string_view data);

// RSA-OAEP (SHA-1) of the password and its zero byte, first XORed with the scramble, under the
// RSA public key in the PEM block of pemData. Fails with the key reader's error when the block is
// no public key, or when the key is not an RSA key.
Result<std::string> EncryptPassword(std::string_view password, std::string_view scramble,
                                    std::string_view pemData);

// The round's password encrypted under the key in pemData, to be sent before the OK; without a
// PEM block, kMalformed "<noPemMessage><pemData, its controls escaped>".
Result<NextMove> SendEncryptedPassword(const Round& round, std::string_view pemData,
                                       std::string_view noPemMessage);

}  // namespace mysql::auth
