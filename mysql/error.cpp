/*
 * Builds server errors and turns system error numbers into message text.
 */
#include "mysql/error.h"

#include <cctype>
#include <cstring>

#include "mysql/quote.h"

namespace mysql {

Error Error::Server(uint16_t number, std::string sqlState, std::string_view message) {
  std::string text = "Error " + std::to_string(number);
  if (!sqlState.empty()) {
    text += " (" + EscapeControls(sqlState) + ")";
  }
  text += ": ";
  text += EscapeControls(message);  // the server's words must not forge lines or drive the terminal
  Error error(std::move(text));
  error.serverNumber_ = number;
  // Stored unescaped, unlike the copy in the text.
  error.sqlState_ = std::move(sqlState);
  return error;
}

std::string LowerFirstLetter(std::string text) {
  if (!text.empty()) {
    // Without the unsigned cast, a negative char passed to tolower would be undefined behaviour.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string SystemErrorText(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns the text's address, which need not be buffer.
  return LowerFirstLetter(strerror_r(errorNumber, buffer, sizeof buffer));
}

}  // namespace mysql
