// The one failure a JSON text can cause: a syntax error or a type mismatch, with its message.
#pragma once

#include <cstdint>
#include <string>

namespace json {

enum class ErrorKind : uint8_t {
  kSyntax,        // the text is not one well-formed JSON value
  kTypeMismatch,  // well-formed, but a value of the wrong kind for its member
};

struct Error {
  ErrorKind kind;
  std::string message;
};

}  // namespace json
