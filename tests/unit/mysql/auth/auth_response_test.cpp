/*
 * Runs a table of logins through ComputeAuthResponse, with no server involved, and compares each
 * outcome with exact response bytes or an exact error text. The expected hashes and signatures
 * come from the library's own scramble functions, so a row proves the choice of method, the
 * permission check, the length check and the framing, not the hash itself. A second test asks
 * FindMethod directly which names exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mysql/auth/auth.h"

namespace mysql::auth {
namespace {

// The length matters as much as the bytes: the ed25519 rows succeed with 32 bytes and are
// malformed with 20 or 33, so this one also serves there as the scramble that is too short.
const std::string kScramble20 = "abcdefghijklmnopqrst";
const std::string kScramble32 = "0123456789abcdef0123456789abcdef";
constexpr const char* kOldRefused =
    "this user requires old password authentication. If you still want to use it, please add "
    "'allowOldPasswords=1' to your DSN. See also README.md#old-passwords";
constexpr const char* kClearRefused =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

struct ResponseCase {
  const char* name;
  std::string method;
  Permissions permitted;
  std::string password;
  std::string scramble;
  // Changes the answer for sha256_password: "secret" is sent with a closing zero byte over TLS,
  // but only the byte 1 goes out without it. The refused clear text row has TLS on, so encryption
  // does not stand in for the permission.
  bool tls;
  std::string expected;  // the response, or the error text with `refused`
  bool refused;
};

// The zero byte is built by count because appending the literal "\0" would add nothing. An empty
// password gives one byte here, unlike the native and old methods, whose answer to it is empty.
std::string withZero(std::string text) { return text + std::string(1, '\0'); }

std::vector<ResponseCase> responseCases() {
  const Permissions all{true, true, true};  // native, old, clear text
  // A row that succeeds with this value shows that its method needs no permission.
  const Permissions none{};
  return {
      {"native", "mysql_native_password", all, "secret", kScramble20, false,
       *ScrambleNativePassword(kScramble20, "secret"), false},
      {"native, empty password", "mysql_native_password", all, "", kScramble20, false, "", false},
      {"native refused", "mysql_native_password", none, "secret", kScramble20, false,
       "this user requires mysql native password authentication", true},
      {"native, short scramble", "mysql_native_password", all, "secret", "abcdefgh", false,
       "malformed packet", true},
      {"old", "mysql_old_password", all, "secret", kScramble20, false,
       withZero(ScrambleOldPassword(kScramble20, "secret")), false},
      {"old, empty password", "mysql_old_password", all, "", kScramble20, false, "", false},
      {"old refused", "mysql_old_password", none, "secret", kScramble20, false, kOldRefused, true},
      {"old, short scramble", "mysql_old_password", all, "secret", "abc", false, "malformed packet", true},
      {"clear", "mysql_clear_password", all, "secret", kScramble20, false, withZero("secret"), false},
      {"clear, empty password", "mysql_clear_password", all, "", kScramble20, false, withZero(""), false},
      {"clear refused", "mysql_clear_password", none, "secret", kScramble20, true, kClearRefused, true},
      {"caching_sha2 needs no permission", "caching_sha2_password", none, "secret", kScramble20, false,
       *ScrambleCachingSha2(kScramble20, "secret"), false},
      {"caching_sha2, empty password", "caching_sha2_password", none, "", kScramble20, false, "", false},
      {"sha256 asks for the key", "sha256_password", none, "secret", kScramble20, false, "\x01", false},
      {"sha256 over TLS", "sha256_password", none, "secret", kScramble20, true, withZero("secret"), false},
      {"sha256, empty password", "sha256_password", none, "", kScramble20, false, withZero(""), false},
      {"ed25519", "client_ed25519", none, "secret", kScramble32, false, *SignEd25519(kScramble32, "secret"),
       false},
      {"ed25519, 20-byte scramble", "client_ed25519", all, "secret", kScramble20, false, "malformed packet",
       true},
      {"ed25519, 33-byte scramble", "client_ed25519", all, "secret", kScramble32 + "x", false,
       "malformed packet", true},
      {"unknown method", "dialog", all, "secret", kScramble20, false,
       "this authentication plugin is not supported", true},
      {"names are exact", "MYSQL_NATIVE_PASSWORD", all, "secret", kScramble20, false,
       "this authentication plugin is not supported", true},
  };
}

TEST(AuthResponseTest, PermissionsAndResponses) {
  for (const ResponseCase& c : responseCases()) {
    SCOPED_TRACE(c.name);
    Round round{c.password, c.scramble, c.tls, false};
    Result<std::string> response = ComputeAuthResponse(c.method, round, c.permitted);
    if (c.refused) {
      // ASSERT rather than EXPECT, since error() is read next; a failure here ends the test and
      // leaves the later rows unrun.
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().text(), c.expected);
    } else {
      ASSERT_TRUE(response.ok()) << response.error().text();
      EXPECT_EQ(*response, c.expected);
    }
  }
}

// The table knows the six methods by their exact names and nothing else; the login writes its
// diagnostic line for the rest (the exchange tests show the line).
TEST(AuthResponseTest, OnlyTheSixMethodsAreKnown) {
  for (const char* method : {"mysql_native_password", "mysql_old_password", "mysql_clear_password",
                             "caching_sha2_password", "sha256_password", "client_ed25519"}) {
    const Method* found = FindMethod(method);
    ASSERT_NE(found, nullptr) << method;
    EXPECT_EQ(found->name, method);
  }
  // A different case, the empty name and a mere prefix of a known name must all miss, so the
  // lookup has to compare whole names exactly.
  for (const char* method : {"auth_gssapi_client", "dialog", "MYSQL_NATIVE_PASSWORD", "", "caching_sha2"}) {
    EXPECT_EQ(FindMethod(method), nullptr) << method;
  }
}

}  // namespace
}  // namespace mysql::auth
