#include "mysql/error.h"

namespace mysql {

Error Error::Server(uint16_t number, std::string sqlState, std::string_view message) {
  std::string text = "Error " + std::to_string(number);
  if (!sqlState.empty()) {
    text += " (" + sqlState + ")";
  }
  text += ": ";
  text.append(message);
  Error error(std::move(text));
  error.serverNumber_ = number;
  error.sqlState_ = std::move(sqlState);
  return error;
}

}  // namespace mysql
