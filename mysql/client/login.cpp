// The authentication exchange after the handshake response.
#include "mysql/auth/auth.h"
#include "mysql/client/connection.h"
#include "mysql/protocol/packets.h"
#include "mysql/protocol/results.h"
#include "mysql/quote.h"

namespace mysql {
namespace {

constexpr uint8_t kFastAuthSuccess = 0x03;
constexpr uint8_t kPerformFullAuthentication = 0x04;
constexpr std::string_view kRequestPublicKey = "\x02";

}  // namespace

Result<Connection::AuthReply> Connection::readAuthReply() {
  Result<protocol::Bytes> packet = channel_.ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  protocol::Bytes payload = *packet;
  switch (payload[0]) {
    case protocol::kOkHeader: {
      Result<protocol::OkPacket> ok = protocol::ParseOk(payload);
      if (!ok.ok()) {
        return std::move(ok).error();
      }
      return AuthReply{};
    }
    case protocol::kAuthMoreDataHeader:
      return AuthReply{AuthReply::kMoreData, std::string(protocol::ViewAsText(payload.subspan(1))), ""};
    case protocol::kEofHeader: {
      Result<protocol::AuthSwitch> change = protocol::ParseAuthSwitch(payload);
      if (!change.ok()) {
        return std::move(change).error();
      }
      return AuthReply{AuthReply::kSwitch, std::move(change->data), std::move(change->plugin)};
    }
    case protocol::kErrHeader:
      return protocol::ParseErr(payload);
    default:
      return MalformedPacket();
  }
}

Status Connection::finishAuthentication(std::string method, std::string scramble) {
  Result<AuthReply> reply = readAuthReply();
  if (!reply.ok()) {
    return std::move(reply).error();
  }
  if (reply->kind == AuthReply::kSwitch) {
    method = reply->method;
    // The one-byte switch to old passwords keeps the greeting's scramble.
    if (!reply->data.empty()) {
      scramble = reply->data;
    }
    Result<std::string> response = auth::ComputeAuthResponse(method, scramble, settings_, tlsActive());
    if (!response.ok()) {
      return std::move(response).error();
    }
    if (Status status = channel_.WritePacket(*response); !status.ok()) {
      return status;
    }
    reply = readAuthReply();
    if (!reply.ok()) {
      return std::move(reply).error();
    }
    if (reply->kind == AuthReply::kSwitch) {
      return MalformedPacket();  // one switch only
    }
  }
  if (reply->kind == AuthReply::kOk) {
    return {};
  }
  if (method == "caching_sha2_password") {
    return cachingSha2Continuation(reply->data, scramble);
  }
  if (method == "sha256_password") {
    return sendEncryptedPassword(reply->data, scramble, "no Pem data found, data: ");
  }
  return MalformedPacket();
}

Status Connection::cachingSha2Continuation(std::string_view data, std::string_view scramble) {
  if (data.size() != 1) {
    return MalformedPacket();
  }
  if (static_cast<uint8_t>(data[0]) == kFastAuthSuccess) {
    return readOk();
  }
  if (static_cast<uint8_t>(data[0]) != kPerformFullAuthentication) {
    return MalformedPacket();
  }
  if (tlsActive() || channel_.conn().isUnix()) {
    if (Status status = channel_.WritePacket(auth::WithZeroByte(settings_.passwd)); !status.ok()) {
      return status;
    }
    return readOk();
  }
  if (Status status = channel_.WritePacket(kRequestPublicKey); !status.ok()) {
    return status;
  }
  Result<protocol::Bytes> answer = channel_.ReadPacket();
  if (!answer.ok()) {
    return std::move(answer).error();
  }
  if ((*answer)[0] != protocol::kAuthMoreDataHeader) {
    return Error(ErrorKind::kMalformed,
                 "unexpected resp from server for caching_sha2_password, perform full authentication");
  }
  std::string pemData(protocol::ViewAsText(answer->subspan(1)));
  return sendEncryptedPassword(pemData, scramble, "no pem data found, data: ");
}

Status Connection::sendEncryptedPassword(std::string_view pemData, std::string_view scramble,
                                         std::string_view noPemMessage) {
  if (!auth::HasPemBlock(pemData)) {
    return Error(ErrorKind::kMalformed, std::string(noPemMessage) + EscapeControls(pemData));
  }
  Result<std::string> encrypted = auth::EncryptPassword(settings_.passwd, scramble, pemData);
  if (!encrypted.ok()) {
    return std::move(encrypted).error();
  }
  if (Status status = channel_.WritePacket(*encrypted); !status.ok()) {
    return status;
  }
  return readOk();
}

}  // namespace mysql
