// The one error type of the MySQL client, and the result type that carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mysql {

// What a failure means for the connection it happened on. Decided where the error is made.
enum class ErrorEffect : uint8_t {
  kNone,        // the connection stays usable (a server error, a refused value)
  kBroken,      // the connection is unusable and must be dropped
  kRepeatable,  // unusable, and no byte of the command reached the server: safe to retry elsewhere
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorEffect effect = ErrorEffect::kNone)
      : text_(std::move(text)), effect_(effect) {}

  static Error Broken(std::string text) { return Error(std::move(text), ErrorEffect::kBroken); }
  static Error Repeatable(std::string text) { return Error(std::move(text), ErrorEffect::kRepeatable); }
  // An ERR packet: "Error %d (%s): %s", or "Error %d: %s" without an SQL state; the state and the
  // message with their control bytes escaped (EscapeControls).
  static Error Server(uint16_t number, std::string sqlState, std::string_view message);

  const std::string& text() const { return text_; }
  ErrorEffect effect() const { return effect_; }
  bool breaksConnection() const { return effect_ != ErrorEffect::kNone; }
  bool isRepeatable() const { return effect_ == ErrorEffect::kRepeatable; }
  uint16_t serverNumber() const { return serverNumber_; }
  const std::string& sqlState() const { return sqlState_; }

  // The same text and server details with another effect on the connection.
  Error withEffect(ErrorEffect effect) const {
    Error copy = *this;
    copy.effect_ = effect;
    return copy;
  }

 private:
  std::string text_;
  ErrorEffect effect_ = ErrorEffect::kNone;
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

inline Error MalformedPacket() { return Error(std::string(kMalformedPacket)); }

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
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
