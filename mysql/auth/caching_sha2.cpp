// caching_sha2_password: a SHA-256 scramble first; then either the server's cache knew the
// account (fast auth), or the password goes in clear over TLS or a local socket, and encrypted
// under the server's key, asked for, over a plain stream.
#include "mysql/auth/methods.h"
#include "mysql/base/quote.h"

namespace mysql::auth {
namespace {

constexpr uint8_t kFastAuthSuccess = 0x03;
constexpr uint8_t kPerformFullAuthentication = 0x04;
constexpr char kRequestPublicKey = 0x02;
constexpr uint8_t kMoreDataHeader = 0x01;

Result<std::string> firstResponse(const Round& round) {
  if (round.password.empty()) {
    return std::string();
  }
  return ScrambleCachingSha2(round.scramble, round.password);
}

Result<NextMove> moreData(const Round& round, std::string_view data) {
  if (data.size() != 1) {
    return MalformedPacket();
  }
  if (static_cast<uint8_t>(data[0]) == kFastAuthSuccess) {
    return NextMove{};
  }
  if (static_cast<uint8_t>(data[0]) != kPerformFullAuthentication) {
    return MalformedPacket();
  }
  if (round.tls || round.localSocket) {
    return NextMove{true, WithZeroByte(round.password), NextMove::Await::kOk};
  }
  return NextMove{true, std::string(1, kRequestPublicKey), NextMove::Await::kKey};
}

Result<NextMove> keyPacket(const Round& round, std::string_view packet) {
  if (packet.empty() || static_cast<uint8_t>(packet[0]) != kMoreDataHeader) {
    return Error(ErrorKind::kMalformed,
                 "unexpected resp from server for caching_sha2_password, perform full authentication");
  }
  return SendEncryptedPassword(round, packet.substr(1), "no pem data found, data: ");
}

}  // namespace

const Method kCachingSha2Method{"caching_sha2_password", nullptr, {}, firstResponse, moreData, keyPacket};

}  // namespace mysql::auth
