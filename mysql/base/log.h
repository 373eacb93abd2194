// The client's diagnostic lines.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace mysql {

// "[mysql] <timestamp> <position>: <message>\n".
std::string FormatDiagnosticLine(std::time_t when, std::string_view position, std::string_view message);

// Receives the client's diagnostic lines.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Print(std::string_view position, std::string_view message) = 0;
};

// Writes each diagnostic line to standard error in one write.
std::shared_ptr<Logger> GetStderrLogger();

// "file.cpp:LINE" from __FILE__ and __LINE__.
std::string FormatSourcePosition(std::string_view file, int line);

}  // namespace mysql

// Writes a diagnostic line that names the place in our source that wrote it.
#define MYSQL_LOG(logger, message) \
  (logger).Print(::mysql::FormatSourcePosition(__FILE__, __LINE__), (message))
