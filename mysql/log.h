// Time stamps and the client's diagnostic lines.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace mysql {

// "YYYY/MM/DD HH:MM:SS" in the process's local zone: TZ when set, else the system's, else UTC.
std::string FormatLocalTimestamp(std::time_t when);

// The same text in a buffer of its own, made without allocating: a report that memory has run
// out needs it too.
struct LocalTimestamp {
  char text[64];
  std::size_t length;
  std::string_view view() const { return {text, length}; }
};
LocalTimestamp MakeLocalTimestamp(std::time_t when);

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
