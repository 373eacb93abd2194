// Which authentication methods the settings permit, and the response each one sends.
#include "mysql/auth/auth.h"

#include "mysql/base/quote.h"

namespace mysql::auth {

namespace {

constexpr size_t kEd25519ScrambleSize = 32;

constexpr std::string_view kOldPasswordRefused =
    "this user requires old password authentication. If you still want to use it, please add "
    "'allowOldPasswords=1' to your DSN. See also README.md#old-passwords";
constexpr std::string_view kCleartextRefused =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

Result<std::string> nativeResponse(std::string_view scramble, const ConnectionSettings& settings) {
  if (!settings.allowNativePasswords) {
    return Error::Refused(std::string(kNativePasswordRefused));
  }
  if (settings.passwd.empty()) {
    return std::string();
  }
  if (scramble.size() < kNativeScrambleSize) {
    return MalformedPacket();
  }
  return ScrambleNativePassword(scramble, settings.passwd);
}

Result<std::string> oldResponse(std::string_view scramble, const ConnectionSettings& settings) {
  if (!settings.allowOldPasswords) {
    return Error::Refused(std::string(kOldPasswordRefused));
  }
  if (settings.passwd.empty()) {
    return std::string();
  }
  if (scramble.size() < kOldScrambleSize) {
    return MalformedPacket();
  }
  return WithZeroByte(ScrambleOldPassword(scramble, settings.passwd));
}

Result<std::string> clearResponse(const ConnectionSettings& settings) {
  if (!settings.allowCleartextPasswords) {
    return Error::Refused(std::string(kCleartextRefused));
  }
  return WithZeroByte(settings.passwd);
}

Result<std::string> cachingSha2Response(std::string_view scramble, const ConnectionSettings& settings) {
  if (settings.passwd.empty()) {
    return std::string();
  }
  return ScrambleCachingSha2(scramble, settings.passwd);
}

Result<std::string> sha256Response(const ConnectionSettings& settings, bool tlsActive) {
  if (settings.passwd.empty()) {
    return std::string(1, '\0');
  }
  if (tlsActive) {
    return WithZeroByte(settings.passwd);
  }
  return std::string(1, '\1');  // asks for the server's public key
}

Result<std::string> ed25519Response(std::string_view scramble, const ConnectionSettings& settings) {
  if (scramble.size() != kEd25519ScrambleSize) {
    return MalformedPacket();
  }
  return SignEd25519(scramble, settings.passwd);
}

}  // namespace

std::string WithZeroByte(std::string_view password) {
  std::string text(password);
  text += '\0';
  return text;
}

Result<std::string> ComputeAuthResponse(std::string_view method, std::string_view scramble,
                                 const ConnectionSettings& settings, bool tlsActive) {
  if (method == "mysql_native_password") {
    return nativeResponse(scramble, settings);
  }
  if (method == "mysql_old_password") {
    return oldResponse(scramble, settings);
  }
  if (method == "mysql_clear_password") {
    return clearResponse(settings);
  }
  if (method == "caching_sha2_password") {
    return cachingSha2Response(scramble, settings);
  }
  if (method == "sha256_password") {
    return sha256Response(settings, tlsActive);
  }
  if (method == "client_ed25519") {
    return ed25519Response(scramble, settings);
  }
  if (settings.logger) {
    MYSQL_LOG(*settings.logger, "unknown auth plugin:" + EscapeControls(method));
  }
  return Error::Refused(std::string(kUnknownPlugin));
}

}  // namespace mysql::auth
