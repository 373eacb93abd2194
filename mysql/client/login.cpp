// The login over the stream: the exchange decides, this loop reads, writes and starts TLS.
#include "mysql/client/connection.h"

namespace mysql {

Status Connection::readGreeting() {
  login_.emplace(settings_, channel_.conn().isUnix());
  Result<LoginStep> step = login_->Receive(channel_.ReadPacket());
  if (!step.ok()) {
    return std::move(step).error();
  }
  if (login_->fellBackToPlaintext()) {
    settings_.tlsMode = TlsMode::kNone;
  }
  stepAfterGreeting_ = std::move(*step);
  return {};
}

// Every outcome goes back into the exchange, which alone says whether the login goes on.
Status Connection::runLoginSteps() {
  Result<LoginStep> step = std::move(stepAfterGreeting_);
  while (step.ok() && step->kind != LoginStep::Kind::kDone) {
    switch (step->kind) {
      case LoginStep::Kind::kSend:
        step = login_->Continue(channel_.WritePacket(step->packet));
        break;
      case LoginStep::Kind::kStartTls:
        step = login_->Continue(channel_.conn().StartTls(settings_.tlsMode, settings_.tlsServerName));
        break;
      case LoginStep::Kind::kRead:
        step = login_->Receive(channel_.ReadPacket());
        break;
      case LoginStep::Kind::kDone:
        break;
    }
  }
  login_.reset();
  if (!step.ok()) {
    return std::move(step).error();
  }
  return {};
}

}  // namespace mysql
