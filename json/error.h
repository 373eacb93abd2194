// The one failure a JSON text can cause: a syntax error or a type mismatch, with its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {

enum class ErrorKind : uint8_t {
  kSyntax,        // the text is not one well-formed JSON value
  kTypeMismatch,  // well-formed, but a value of the wrong kind for its member
};

struct Error {
  ErrorKind kind;
  std::string message;  // what is wrong, without the position
  // Byte offset in the text: the offending byte (the text's size when it ended too early), or
  // the first byte of the refused value.
  std::size_t offset = 0;
};

}  // namespace json
