#include "database/fatal_report.h"

#include <unistd.h>

#include "common/local_time.h"

namespace database {

std::string FormatFatalLine(std::time_t when, std::string_view text) {
  std::string line = common::FormatLocalTimestamp(when);
  line += ' ';
  line.append(text);
  if (text.empty() || text.back() != '\n') line += '\n';
  return line;
}

void ReportFatal(std::string_view text) {
  std::string line = FormatFatalLine(std::time(nullptr), text);
  // A single write keeps the line whole; nothing could be done about a failure anyway.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  ::_exit(1);
}

}  // namespace database
