#include "database/fatal_report.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>

#include "mysql/error.h"
#include "mysql/log.h"

namespace database {
namespace {

// The line in its parts: time stamp, blank, text, and the line feed unless the text has one.
std::array<std::string_view, 4> fatalLineParts(std::string_view stamp, std::string_view text) {
  bool ended = !text.empty() && text.back() == '\n';
  return {stamp, " ", text, ended ? "" : "\n"};
}

void reportOutOfMemory() {
  char text[128];
  ReportFatal(mysql::SystemErrorTextIn(ENOMEM, text));
}

}  // namespace

std::string FormatFatalLine(std::time_t when, std::string_view text) {
  mysql::LocalTimestamp stamp = mysql::MakeLocalTimestamp(when);  // outlives the parts that view it
  std::string line;
  for (std::string_view part : fatalLineParts(stamp.view(), text)) line.append(part);
  return line;
}

void ReportFatal(std::string_view text) {
  mysql::LocalTimestamp stamp = mysql::MakeLocalTimestamp(std::time(nullptr));
  std::array<iovec, 4> pieces{};
  std::array<std::string_view, 4> parts = fatalLineParts(stamp.view(), text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  }
  // A single write keeps the line whole; nothing could be done about a failure anyway.
  ssize_t ignored = ::writev(STDERR_FILENO, pieces.data(), static_cast<int>(pieces.size()));
  (void)ignored;
  ::_exit(1);
}

void ReportFatalWhenMemoryRunsOut() { std::set_new_handler(reportOutOfMemory); }

}  // namespace database
