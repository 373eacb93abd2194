#include "mysql/client/login_exchange.h"

#include <optional>

#include "mysql/auth/auth.h"
#include "mysql/base/quote.h"
#include "mysql/protocol/collations.h"
#include "mysql/protocol/results.h"

namespace mysql {
namespace {

constexpr std::string_view kNativePassword = "mysql_native_password";
constexpr std::string_view kTlsNotOffered = "TLS requested but server does not support TLS";

LoginStep sendStep(std::string packet) { return {LoginStep::Kind::kSend, std::move(packet)}; }

std::string_view afterHeader(protocol::Bytes packet) { return protocol::ViewAsText(packet.subspan(1)); }

Result<uint8_t> findCharset(const ConnectionSettings& settings) {
  if (settings.collation.empty()) {
    return protocol::kDefaultCollationNumber;
  }
  std::optional<uint8_t> number = protocol::FindCollationNumber(settings.collation);
  if (!number) {
    return Error::Refused("unknown collation: " + QuoteText(settings.collation));
  }
  return *number;
}

}  // namespace

// The conversation, in the order of the functions below the plumbing: the greeting and its TLS
// offer (receiveGreeting), the response, after the SSL request and the TLS handshake when TLS is
// on (queueHandshakeResponse), the first reply (receiveReply): OK, ERR, a method's more data
// (continueMethod) or one switch of method (receiveSwitch), and at last the OK (receiveOk).
LoginExchange::LoginExchange(const ConnectionSettings& settings, bool overUnixSocket)
    : settings_(settings),
      overUnixSocket_(overUnixSocket),
      permissions_{settings.allowNativePasswords, settings.allowOldPasswords,
                   settings.allowCleartextPasswords} {}

auth::Round LoginExchange::round() const { return {settings_.passwd, scramble_, tls_, overUnixSocket_}; }

Result<LoginStep> LoginExchange::Receive(protocol::Bytes packet) {
  if (failure_) {
    return *failure_;
  }
  return keepFailure(receiveAwaited(packet));
}

Result<LoginStep> LoginExchange::Receive(const Result<protocol::Bytes>& packet) {
  if (!packet.ok()) {
    return keepFailure(failure_ ? *failure_ : packet.error());
  }
  return Receive(*packet);
}

Result<LoginStep> LoginExchange::Continue(const Status& outcome) {
  if (failure_) {
    return *failure_;
  }
  if (lastStep_ != LoginStep::Kind::kSend && lastStep_ != LoginStep::Kind::kStartTls) {
    return keepFailure(MalformedPacket());
  }
  if (!outcome.ok()) {
    // A read or write that broke inside the handshake is the handshake's failure.
    bool handshake = lastStep_ == LoginStep::Kind::kStartTls;
    return keepFailure(handshake ? outcome.error().withKind(ErrorKind::kTls) : outcome.error());
  }
  return takeNextStep();
}

Result<LoginStep> LoginExchange::keepFailure(Result<LoginStep> step) {
  if (!step.ok()) {
    failure_ = step.error();
  }
  return step;
}

Result<LoginStep> LoginExchange::receiveAwaited(protocol::Bytes packet) {
  // A packet before the last step asked for one (a send not yet carried out, or the end) is
  // out of turn. Each handler says what comes next; one that does not leaves the same awaited,
  // never the end.
  if (packet.empty() || lastStep_ != LoginStep::Kind::kRead) {
    return MalformedPacket();
  }
  switch (awaiting_) {
    case Awaiting::kGreeting:
      return receiveGreeting(packet);
    case Awaiting::kFirstReply:
      return receiveReply(packet);
    case Awaiting::kReplyAfterSwitch:
      // One switch only.
      return packet[0] == protocol::kEofHeader ? Result<LoginStep>(MalformedPacket()) : receiveReply(packet);
    case Awaiting::kOk:
      return receiveOk(packet);
    case Awaiting::kPublicKey:
      return receivePublicKey(packet);
  }
  return MalformedPacket();
}

// What is queued to go out, then a read of the awaited packet; done only once the OK has come.
Result<LoginStep> LoginExchange::takeNextStep() {
  LoginStep step{loggedIn_ ? LoginStep::Kind::kDone : LoginStep::Kind::kRead, {}};
  if (!queued_.empty()) {
    step = std::move(queued_.front());
    queued_.pop_front();
  }
  lastStep_ = step.kind;
  return step;
}

Result<LoginStep> LoginExchange::sendThenAwait(std::string packet, Awaiting next) {
  queued_.push_back(sendStep(std::move(packet)));
  awaiting_ = next;
  return takeNextStep();
}

Result<LoginStep> LoginExchange::receiveGreeting(protocol::Bytes packet) {
  Result<protocol::Greeting> greeting = protocol::ParseGreeting(packet);
  if (!greeting.ok()) {
    return std::move(greeting).error();
  }
  greeting_ = std::move(*greeting);
  if (Status offer = refuseMissingTlsOfferOrFallBack(); !offer.ok()) {
    return std::move(offer).error();
  }
  tls_ = settings_.tlsMode != net::TlsMode::kNone && !fellBackToPlaintext_;
  method_ = greeting_.authPlugin.empty() ? std::string(kNativePassword) : greeting_.authPlugin;
  scramble_ = greeting_.scramble;
  Result<std::string> response = computeGreetingResponse();
  if (!response.ok()) {
    return std::move(response).error();
  }
  if (Status queued = queueHandshakeResponse(*response); !queued.ok()) {
    return std::move(queued).error();
  }
  awaiting_ = Awaiting::kFirstReply;
  return takeNextStep();
}

Status LoginExchange::refuseMissingTlsOfferOrFallBack() {
  if (settings_.tlsMode == net::TlsMode::kNone || (greeting_.capabilities & protocol::kClientSsl) != 0) {
    return {};
  }
  if (!settings_.allowFallbackToPlaintext) {
    return Error::Refused(std::string(kTlsNotOffered));
  }
  fellBackToPlaintext_ = true;
  return {};
}

// A method the settings refuse, or one the client does not know, falls back to the native one;
// memory or a library that failed would fail that one as well.
Result<std::string> LoginExchange::computeGreetingResponse() {
  Result<std::string> response = computeResponse();
  if (response.ok() ||
      (response.error().kind() != ErrorKind::kRefused && response.error().kind() != ErrorKind::kMalformed)) {
    return response;
  }
  MYSQL_LOG(*settings_.logger, "could not use requested auth plugin '" + EscapeControls(method_) +
                                   "': " + response.error().text());
  method_ = std::string(kNativePassword);
  return computeResponse();
}

Result<std::string> LoginExchange::computeResponse() {
  if (auth::FindMethod(method_) == nullptr) {
    MYSQL_LOG(*settings_.logger, "unknown auth plugin:" + EscapeControls(method_));
  }
  return auth::ComputeAuthResponse(method_, round(), permissions_);
}

// With TLS the SSL request goes first, in clear, then the handshake, then the full response.
Status LoginExchange::queueHandshakeResponse(std::string_view authResponse) {
  Result<uint8_t> charset = findCharset(settings_);
  if (!charset.ok()) {
    return std::move(charset).error();
  }
  protocol::ResponseOptions options;
  options.serverLongFlag = (greeting_.capabilities & protocol::kClientLongFlag) != 0;
  options.withDatabase = !settings_.dbName.empty();
  options.foundRows = settings_.clientFoundRows;
  options.multiStatements = settings_.multiStatements;
  options.tls = tls_;
  options.authResponseLength = authResponse.size();
  uint32_t capabilities = protocol::ComputeClientCapabilities(options);
  if (tls_) {
    queued_.push_back(sendStep(protocol::BuildSslRequest(capabilities, *charset)));
    queued_.push_back(LoginStep{LoginStep::Kind::kStartTls, {}});
  }
  protocol::HandshakeResponse response;
  response.capabilities = capabilities;
  response.charset = *charset;
  response.user = settings_.user;
  response.authResponse = authResponse;
  response.database = settings_.dbName;
  response.authPlugin = method_;
  response.attributeBlock = settings_.attributeBlock;
  queued_.push_back(sendStep(protocol::BuildHandshakeResponse(response)));
  return {};
}

Result<LoginStep> LoginExchange::receiveReply(protocol::Bytes packet) {
  switch (packet[0]) {
    case protocol::kOkHeader:
      return receiveOk(packet);
    case protocol::kAuthMoreDataHeader:
      return continueMethod(afterHeader(packet));
    case protocol::kEofHeader:
      return receiveSwitch(packet);
    case protocol::kErrHeader:
      return protocol::ParseErr(packet);
    default:
      return MalformedPacket();
  }
}

Result<LoginStep> LoginExchange::receiveSwitch(protocol::Bytes packet) {
  Result<protocol::AuthSwitch> change = protocol::ParseAuthSwitch(packet);
  if (!change.ok()) {
    return std::move(change).error();
  }
  method_ = std::move(change->plugin);
  // The one-byte switch to old passwords keeps the greeting's scramble.
  if (!change->data.empty()) {
    scramble_ = std::move(change->data);
  }
  Result<std::string> response = computeResponse();
  if (!response.ok()) {
    return std::move(response).error();
  }
  return sendThenAwait(std::move(*response), Awaiting::kReplyAfterSwitch);
}

// More data: what it means is the method's (only the two that use the server's key take any).
Result<LoginStep> LoginExchange::continueMethod(std::string_view data) {
  const auth::Method* method = auth::FindMethod(method_);
  if (method == nullptr || method->moreData == nullptr) {
    return MalformedPacket();
  }
  return follow(method->moreData(round(), data));
}

Result<LoginStep> LoginExchange::receivePublicKey(protocol::Bytes packet) {
  const auth::Method* method = auth::FindMethod(method_);
  if (method == nullptr || method->keyPacket == nullptr) {
    return MalformedPacket();
  }
  return follow(method->keyPacket(round(), protocol::ViewAsText(packet)));
}

Result<LoginStep> LoginExchange::follow(Result<auth::NextMove> move) {
  if (!move.ok()) {
    return std::move(move).error();
  }
  Awaiting next = move->await == auth::NextMove::Await::kKey ? Awaiting::kPublicKey : Awaiting::kOk;
  if (move->sends) {
    return sendThenAwait(std::move(move->packet), next);
  }
  awaiting_ = next;
  return takeNextStep();
}

Result<LoginStep> LoginExchange::receiveOk(protocol::Bytes packet) {
  if (Status ok = protocol::ReadOkOrErr(packet); !ok.ok()) {
    return std::move(ok).error();
  }
  loggedIn_ = true;
  return takeNextStep();
}

}  // namespace mysql
