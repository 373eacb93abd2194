// The table of methods, and the ones whose only round is their first response.
#include "mysql/auth/auth.h"

#include "mysql/auth/methods.h"

#include "mysql/base/quote.h"

namespace mysql::auth {

namespace {

// The signature covers the whole scramble, so this size is matched exactly; the other two sizes
// are minimums.
constexpr size_t kEd25519ScrambleSize = 32;

constexpr std::string_view kOldPasswordRefused =
    "this user requires old password authentication. If you still want to use it, please add "
    "'allowOldPasswords=1' to your DSN. See also README.md#old-passwords";
constexpr std::string_view kCleartextRefused =
    "this user requires clear text authentication. If you still want to use it, please add "
    "'allowCleartextPasswords=1' to your DSN";

// An empty password is answered with an empty response before the scramble is looked at, so a
// short scramble is an error only when there is something to scramble.
Result<std::string> nativeResponse(const Round& round) {
  if (round.password.empty()) {
    return std::string();
  }
  if (round.scramble.size() < kNativeScrambleSize) {
    return MalformedPacket();
  }
  return ScrambleNativePassword(round.scramble, round.password);
}

Result<std::string> oldResponse(const Round& round) {
  if (round.password.empty()) {
    return std::string();
  }
  // A minimum, since ScrambleOldPassword hashes just the first 8 bytes: a 20-byte scramble passes
  // and its last 12 bytes are ignored.
  if (round.scramble.size() < kOldScrambleSize) {
    return MalformedPacket();
  }
  return WithZeroByte(ScrambleOldPassword(round.scramble, round.password));
}

Result<std::string> clearResponse(const Round& round) { return WithZeroByte(round.password); }

// An empty password gets no shortcut here: it is signed like any other.
Result<std::string> ed25519Response(const Round& round) {
  if (round.scramble.size() != kEd25519ScrambleSize) {
    return MalformedPacket();
  }
  return SignEd25519(round.scramble, round.password);
}

// The two trailing nullptrs are moreData and keyPacket: the exchange has no round after the first
// response.
const Method kNative{"mysql_native_password",
                     &Permissions::nativePasswords,
                     kNativePasswordRefused,
                     nativeResponse,
                     nullptr,
                     nullptr};
const Method kOld{
    "mysql_old_password", &Permissions::oldPasswords, kOldPasswordRefused, oldResponse, nullptr, nullptr};
const Method kClear{"mysql_clear_password",
                    &Permissions::cleartextPasswords,
                    kCleartextRefused,
                    clearResponse,
                    nullptr,
                    nullptr};
// With a null permission the refusal text is never read, so it stays empty.
const Method kEd25519{"client_ed25519", nullptr, {}, ed25519Response, nullptr, nullptr};

// Every method the client knows: a new one is an entry here (and, when it has more rounds, a file).
const Method* const kMethods[] = {&kNative, &kOld, &kClear, &kCachingSha2Method, &kSha256Method, &kEd25519};

}  // namespace

std::string WithZeroByte(std::string_view password) {
  std::string text(password);
  text += '\0';
  return text;
}

// The match is exact and case-sensitive. The result points into static storage, so the caller does
// not free it.
const Method* FindMethod(std::string_view name) {
  for (const Method* method : kMethods) {
    if (method->name == name) {
      return method;
    }
  }
  return nullptr;
}

Result<std::string> ComputeAuthResponse(std::string_view name, const Round& round,
                                        const Permissions& permissions) {
  const Method* method = FindMethod(name);
  if (method == nullptr) {
    return Error::Refused(std::string(kUnknownPlugin));
  }
  // The permission is a pointer to a bool member, read from the caller's settings. It is tested
  // before firstResponse runs, so a method that is not permitted produces no bytes from the
  // password.
  if (method->permission != nullptr && !(permissions.*(method->permission))) {
    return Error::Refused(std::string(method->refusal));
  }
  return method->firstResponse(round);
}

Result<NextMove> SendEncryptedPassword(const Round& round, std::string_view pemData,
                                       std::string_view noPemMessage) {
  // Tested before the key is parsed, so that data without a block is quoted back in the message,
  // while a block that fails to parse gives the key reader's error.
  if (!HasPemBlock(pemData)) {
    return Error(ErrorKind::kMalformed, std::string(noPemMessage) + EscapeControls(pemData));
  }
  Result<std::string> encrypted = EncryptPassword(round.password, round.scramble, pemData);
  if (!encrypted.ok()) {
    return std::move(encrypted).error();
  }
  return NextMove{true, std::move(*encrypted), NextMove::Await::kOk};
}

}  // namespace mysql::auth
