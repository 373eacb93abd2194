// sha256_password: the password in clear over TLS; over a plain stream the server sends its key
// as more data, and the password goes encrypted under it.
#include "mysql/auth/methods.h"

namespace mysql::auth {
namespace {

Result<std::string> firstResponse(const Round& round) {
  if (round.password.empty()) {
    return std::string(1, '\0');
  }
  if (round.tls) {
    return WithZeroByte(round.password);
  }
  return std::string(1, '\1');  // asks for the server's public key
}

Result<NextMove> moreData(const Round& round, std::string_view data) {
  return SendEncryptedPassword(round, data, "no Pem data found, data: ");
}

}  // namespace

const Method kSha256Method{"sha256_password", nullptr, {}, firstResponse, moreData, nullptr};

}  // namespace mysql::auth
