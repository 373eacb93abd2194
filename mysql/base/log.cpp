/*
 * Builds the client's diagnostic lines and writes them to standard error. A source path and line
 * number are first shortened to a position; the shared sink then joins it with the current time
 * and the message, and hands the finished line over in a single write.
 */
#include "mysql/base/log.h"

#include <unistd.h>

#include "common/local_time.h"

namespace mysql {

std::string FormatDiagnosticLine(std::time_t when, std::string_view position, std::string_view message) {
  std::string line = "[mysql] ";
  line += common::FormatLocalTimestamp(when);
  line += ' ';
  line.append(position);
  line += ": ";
  line.append(message);
  line += '\n';
  return line;
}

std::string FormatSourcePosition(std::string_view file, int line) {
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return std::string(file) + ":" + std::to_string(line);
}

namespace {

class StderrSink final : public Logger {
 public:
  void Print(std::string_view position, std::string_view message) override {
    std::string line = FormatDiagnosticLine(std::time(nullptr), position, message);
    // One write, so that concurrent writers cannot interleave inside a line; the outcome does not matter.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
};

}  // namespace

std::shared_ptr<Logger> GetStderrLogger() {
  static const std::shared_ptr<Logger> sink = std::make_shared<StderrSink>();
  return sink;
}

}  // namespace mysql
