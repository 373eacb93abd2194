// Authentication methods: which ones the settings permit, and the responses they compute.
#pragma once

#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/dsn/settings.h"

namespace mysql::auth {

// The response to the server's scramble for `method`, or the refusal:
//   mysql_native_password  needs allowNativePasswords; 20-byte SHA-1 scramble (empty password: empty)
//   mysql_old_password     needs allowOldPasswords; 8-byte scramble and a zero byte (empty password: empty)
//   mysql_clear_password   needs allowCleartextPasswords; the password and a zero byte
//   caching_sha2_password  always; 32-byte SHA-256 scramble (empty password: empty)
//   sha256_password        always; empty password: one zero byte; over TLS the password and a zero
//                          byte; otherwise the single byte 1, asking for the server's key
//   client_ed25519         always; the 64-byte signature; "malformed packet" unless the scramble
//                          is 32 bytes
//   anything else          "this authentication plugin is not supported", after the diagnostic
//                          line "unknown auth plugin:<method>"
// A scramble too short for its method gives "malformed packet".
Result<std::string> ComputeAuthResponse(std::string_view method, std::string_view scramble,
                                 const ConnectionSettings& settings, bool tlsActive);

inline constexpr std::string_view kNativePasswordRefused =
    "this user requires mysql native password authentication";
inline constexpr std::string_view kUnknownPlugin = "this authentication plugin is not supported";

// Scramble bytes that the methods use.
inline constexpr size_t kNativeScrambleSize = 20;
inline constexpr size_t kOldScrambleSize = 8;

// The password as it travels in clear text: followed by a zero byte.
std::string WithZeroByte(std::string_view password);

// The primitives.
std::string ScrambleNativePassword(std::string_view scramble, std::string_view password);
std::string ScrambleOldPassword(std::string_view scramble, std::string_view password);
std::string ScrambleCachingSha2(std::string_view scramble, std::string_view password);
// MariaDB's form: the scalar from SHA-512 of the password signs the scramble.
std::string SignEd25519(std::string_view scramble, std::string_view password);

// Whether data holds a PEM block ("-----BEGIN ...").
bool HasPemBlock(std::string_view data);

// RSA-OAEP (SHA-1) of the password and its zero byte, first XORed with the scramble, under the
// RSA public key in the PEM block of pemData. Fails with the key reader's error when the block is
// no public key, or when the key is not an RSA key.
Result<std::string> EncryptPassword(std::string_view password, std::string_view scramble,
                                    std::string_view pemData);

}  // namespace mysql::auth
