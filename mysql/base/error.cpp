#include "mysql/base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "mysql/base/quote.h"

namespace mysql {
namespace {

// The server's errors for a write refused because it is read-only (the server as a whole, or
// the transaction).
constexpr uint16_t kErrOptionPreventsStatement = 1290;
constexpr uint16_t kErrReadOnlyTransaction = 1792;

void lowerFirstLetterOf(std::span<char> text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
}

}  // namespace

Error Error::Server(uint16_t number, std::string sqlState, std::string_view message) {
  std::string text = "Error " + std::to_string(number);
  if (!sqlState.empty()) {
    text += " (" + EscapeControls(sqlState) + ")";
  }
  text += ": ";
  text += EscapeControls(message);  // the server's words must not forge lines or drive the terminal
  bool readOnly = number == kErrOptionPreventsStatement || number == kErrReadOnlyTransaction;
  Error error(readOnly ? ErrorKind::kReadOnly : ErrorKind::kServer, std::move(text));
  error.serverNumber_ = number;
  error.sqlState_ = std::move(sqlState);
  return error;
}

Error Error::OutOfMemory() { return Error(ErrorKind::kNoMemory, SystemErrorText(ENOMEM)); }

std::string LowerFirstLetter(std::string text) {
  lowerFirstLetterOf(text);
  return text;
}

std::string SystemErrorText(int errorNumber) {
  char buffer[256];
  return std::string(SystemErrorTextIn(errorNumber, buffer));
}

std::string_view SystemErrorTextIn(int errorNumber, std::span<char> buffer) {
  if (buffer.empty()) {
    return {};
  }
  // The GNU strerror_r gives the library's own string or one it wrote into the buffer.
  const char* text = strerror_r(errorNumber, buffer.data(), buffer.size());
  std::size_t length = strnlen(text, buffer.size() - 1);
  std::memmove(buffer.data(), text, length);
  buffer[length] = '\0';
  lowerFirstLetterOf(buffer.first(length));
  return {buffer.data(), length};
}

}  // namespace mysql
