// Cryptography for the test server: the check of each authentication method's
// answer, the process-wide RSA key and the TLS certificates made at run time.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace cardroll::testing::crypto {

std::string Sha1(const std::string& data);
std::string Sha256(const std::string& data);
std::string XorCyclic(const std::string& data, const std::string& key);

// The answers a correct client computes from the password and the scramble.
std::string NativePasswordAnswer(const std::string& password, const std::string& scramble);
std::string CachingSha2Answer(const std::string& password, const std::string& scramble);
std::string OldPasswordAnswer(const std::string& password, const std::string& scramble8);
bool VerifyEd25519(const std::string& password, const std::string& scramble, const std::string& signature);

// The RSA key pair made once per process.
const std::string& RsaPublicKeyPem();
std::optional<std::string> RsaDecrypt(const std::string& cipher);  // OAEP with SHA-1

// A server TLS context with a certificate for localhost and 127.0.0.1 (with otherHost: for
// other.invalid only), signed by the test CA.
SSL_CTX* ServerTlsContext(bool otherHost = false);
const std::string& CaCertificateFile();

std::string RandomScramble(size_t length);

}  // namespace cardroll::testing::crypto
