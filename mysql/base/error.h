// The one error type of the MySQL client, and the result type that carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mysql {

// What went wrong, as far as the connection it happened on is concerned. Made where the error
// is made; whether an attempt is repeated follows from it and the connection's state in one
// place (DecideAfterFailure). The text is only for the user.
enum class ErrorKind : uint8_t {
  kRefused,    // the client refused a setting, value or request; nothing on the wire broke
  kServer,     // an ERR packet: the server refused, the connection stays usable
  kReadOnly,   // an ERR packet refusing a write on a read-only server (1290, 1792)
  kMalformed,  // a packet or value that could not be decoded; the framing is intact
  kDial,       // no connection could be made
  kBroken,     // a read or write failed, or the stream ended: the connection is unusable
  kNotSent,    // a write failed before any byte of it went out: unusable, as kBroken
  kTimeout,    // a read or write ran out of time: unusable, as kBroken
  kTls,        // the TLS handshake failed: unusable
  kProtocol,   // the server broke the framing (sequence number, column count): unusable
  kNoMemory,   // memory ran out, in the client or in a library it computes with: unusable
  kLibrary,    // a library the client computes with failed for another reason
};

// Whether a connection on which an error of this kind happened can no longer be used.
constexpr bool BreaksConnection(ErrorKind kind) {
  return kind == ErrorKind::kBroken || kind == ErrorKind::kNotSent || kind == ErrorKind::kTimeout ||
         kind == ErrorKind::kTls || kind == ErrorKind::kProtocol || kind == ErrorKind::kNoMemory;
}

class Error {
 public:
  Error() = default;
  Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind) {}

  static Error Refused(std::string text) { return Error(ErrorKind::kRefused, std::move(text)); }
  static Error Broken(std::string text) { return Error(ErrorKind::kBroken, std::move(text)); }
  // The system's text for ENOMEM, "cannot allocate memory", as every report of it reads.
  static Error OutOfMemory();
  // An ERR packet: "Error %d (%s): %s", or "Error %d: %s" without an SQL state; the state and the
  // message with their control bytes escaped (EscapeControls). kReadOnly for 1290 and 1792.
  static Error Server(uint16_t number, std::string sqlState, std::string_view message);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  bool breaksConnection() const { return BreaksConnection(kind_); }
  uint16_t serverNumber() const { return serverNumber_; }
  const std::string& sqlState() const { return sqlState_; }

  // The same text and server details, of another kind: a fault that a later step finds fatal
  // to the connection (a malformed column count leaves the rest of the result unreadable).
  Error withKind(ErrorKind kind) const {
    Error copy = *this;
    copy.kind_ = kind;
    return copy;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kRefused;
  uint16_t serverNumber_ = 0;
  std::string sqlState_;
};

// Texts that more than one place produces.
inline constexpr std::string_view kMalformedPacket = "malformed packet";
inline constexpr std::string_view kInvalidConnection = "invalid connection";
inline constexpr std::string_view kDriverBadConnection = "driver: bad connection";
inline constexpr std::string_view kBadConnectionNoWrite = "bad connection";
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// A system message as error texts quote it: its first letter in lower case ("connection refused").
std::string LowerFirstLetter(std::string text);

// The system's text for an errno value, as error texts quote it.
std::string SystemErrorText(int errorNumber);

// The same text in `buffer` (cut to its size), made without allocating: for the report that
// memory has run out.
std::string_view SystemErrorTextIn(int errorNumber, std::span<char> buffer);

inline Error MalformedPacket() { return Error(ErrorKind::kMalformed, std::string(kMalformedPacket)); }

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace mysql
