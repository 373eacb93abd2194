// The login over the stream: the exchange decides, this loop reads, writes and starts TLS.
#include "mysql/client/connection.h"

namespace mysql {

Status Connection::readGreeting() {
  login_.emplace(settings_, channel_.conn().isUnix());
  Result<protocol::Bytes> packet = channel_.ReadPacket();
  if (!packet.ok()) {
    return std::move(packet).error();
  }
  Result<LoginStep> step = login_->Receive(*packet);
  if (!step.ok()) {
    return std::move(step).error();
  }
  if (login_->fellBackToPlaintext()) {
    settings_.tlsMode = TlsMode::kNone;
  }
  stepAfterGreeting_ = std::move(*step);
  return {};
}

Status Connection::runLoginSteps() {
  Result<LoginStep> step = std::move(stepAfterGreeting_);
  while (step.ok()) {
    switch (step->kind) {
      case LoginStep::Kind::kSend:
        if (Status status = channel_.WritePacket(step->packet); !status.ok()) {
          return status;
        }
        step = login_->Continue();
        break;
      case LoginStep::Kind::kStartTls:
        if (Status status = channel_.conn().StartTls(settings_.tlsMode, settings_.tlsServerName); !status.ok()) {
          // A read or write that broke inside the handshake is the handshake's failure, told as it is.
          return status.error().withKind(ErrorKind::kTls);
        }
        step = login_->Continue();
        break;
      case LoginStep::Kind::kRead: {
        Result<protocol::Bytes> packet = channel_.ReadPacket();
        if (!packet.ok()) {
          return std::move(packet).error();
        }
        step = login_->Receive(*packet);
        break;
      }
      case LoginStep::Kind::kDone:
        login_.reset();
        return {};
    }
  }
  return std::move(step).error();
}

}  // namespace mysql
