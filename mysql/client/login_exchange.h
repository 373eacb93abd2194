// The login as a conversation of packets, without I/O: the server's greeting, the TLS offer, the
// handshake response, a method switch, the methods' more-data rounds and the final OK or ERR.
// It takes the server's packets and the outcome of every read, write and TLS handshake, and says
// what to do next; Connection drives it over the stream, and tests drive it from byte vectors.
// Only the server's OK ends it as done.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "mysql/auth/auth.h"
#include "mysql/base/error.h"
#include "mysql/client/exchange_step.h"
#include "mysql/dsn/settings.h"
#include "mysql/protocol/bytes.h"
#include "mysql/protocol/handshake.h"

namespace mysql {

struct LoginStep {
  using Kind = StepKind;  // kDone: logged in
  Kind kind = Kind::kRead;
  std::string packet;  // of kSend
};

class LoginExchange {
 public:
  // The exchange begins by waiting for the greeting. `settings` outlives the exchange;
  // `overUnixSocket`: the stream is a local socket, over which a password may travel in clear.
  LoginExchange(const ConnectionSettings& settings, bool overUnixSocket);

  // The server's next packet, when the last step was kRead (or none yet: the greeting); or the
  // read's failure, which ends the login with it.
  Result<LoginStep> Receive(protocol::Bytes packet);
  Result<LoginStep> Receive(const Result<protocol::Bytes>& packet);
  // The outcome of the last step, a kSend or kStartTls: the step after it, or the failure, which
  // ends the login with it (a failed TLS handshake as kTls). After any other step it is out of turn.
  Result<LoginStep> Continue(const Status& outcome);
  // Once any has failed, all give that error again: a failed login never reads as done.

  const protocol::Greeting& greeting() const { return greeting_; }
  // The settings ask for TLS, the server did not offer it, and the fallback to plain text let the
  // login go on without: the handle's later connections should go without TLS as well.
  bool fellBackToPlaintext() const { return fellBackToPlaintext_; }

 private:
  // What the next packet from the server is.
  enum class Awaiting : uint8_t {
    kGreeting,
    kFirstReply,        // to the handshake response: OK, ERR, more data or a method switch
    kReplyAfterSwitch,  // to the response for the switched method: no second switch
    kOk,                // OK or ERR, nothing else
    kPublicKey,         // caching_sha2_password's key, asked for over a plain stream
  };

  Result<LoginStep> keepFailure(Result<LoginStep> step);
  Result<LoginStep> receiveAwaited(protocol::Bytes packet);
  Result<LoginStep> receiveGreeting(protocol::Bytes packet);
  Status refuseMissingTlsOfferOrFallBack();
  Result<std::string> computeGreetingResponse();
  Status queueHandshakeResponse(std::string_view authResponse);
  Result<LoginStep> receiveReply(protocol::Bytes packet);
  Result<LoginStep> receiveSwitch(protocol::Bytes packet);
  Result<LoginStep> continueMethod(std::string_view data);
  Result<LoginStep> receivePublicKey(protocol::Bytes packet);
  // Carries out what the method said to do after its more data.
  Result<LoginStep> follow(Result<auth::NextMove> move);
  Result<LoginStep> receiveOk(protocol::Bytes packet);
  // The method's response to the scramble; an unknown method is written to the diagnostic lines.
  Result<std::string> computeResponse();
  auth::Round round() const;

  // Queues `packet` to go out, and then a read of what the server sends next.
  Result<LoginStep> sendThenAwait(std::string packet, Awaiting next);
  Result<LoginStep> takeNextStep();

  const ConnectionSettings& settings_;
  bool overUnixSocket_;
  auth::Permissions permissions_;
  bool tls_ = false;  // the stream is (or, before the handshake response, will be) encrypted
  bool fellBackToPlaintext_ = false;
  Awaiting awaiting_ = Awaiting::kGreeting;
  LoginStep::Kind lastStep_ = LoginStep::Kind::kRead;  // the greeting is read first
  bool loggedIn_ = false;                              // set by the server's OK alone
  std::deque<LoginStep> queued_;
  std::optional<Error> failure_;
  protocol::Greeting greeting_;
  std::string method_;
  std::string scramble_;
};

}  // namespace mysql
