/*
 * Formats diagnostic lines and writes them to standard error. The sink's Print stamps a message
 * with the current time, builds the whole line in memory and only then writes it.
 */
#include "mysql/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace mysql {

std::string FormatLocalTimestamp(std::time_t when) { return std::string(MakeLocalTimestamp(when).view()); }

LocalTimestamp MakeLocalTimestamp(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    gmtime_r(&when, &local);
  }
  LocalTimestamp stamp{};
  int length =
      std::snprintf(stamp.text, sizeof stamp.text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // snprintf returns the length it wanted, or a negative number on failure; the clamp to 0..63
  // keeps view() inside the 64-byte text and leaves out the terminator.
  stamp.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof stamp.text - 1);
  return stamp;
}

std::string FormatDiagnosticLine(std::time_t when, std::string_view position, std::string_view message) {
  std::string line = "[mysql] ";
  line += FormatLocalTimestamp(when);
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
  // Created on the first call, once even if several threads arrive together; later calls share the
  // same sink.
  static const std::shared_ptr<Logger> sink = std::make_shared<StderrSink>();
  return sink;
}

}  // namespace mysql
