#include "database/fatal_report.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <new>
#include <optional>

#include "common/end_process.h"
#include "common/local_time.h"
#include "mysql/base/error.h"

namespace database {
namespace {

// The line in its parts: time stamp, blank, text, and the line feed unless the text has one.
std::array<std::string_view, 4> fatalLineParts(std::string_view stamp, std::string_view text) {
  bool ended = !text.empty() && text.back() == '\n';
  return {stamp, " ", text, ended ? "" : "\n"};
}

// The process's zone, found once before memory can run out: TZ does not change while it runs,
// and finding the zone allocates.
std::optional<absl::TimeZone> reportZone;

// Writes the line in one write and ends the process; allocates nothing.
[[noreturn]] void writeFatalLine(const common::LocalTimestamp& stamp, std::string_view text) {
  std::array<iovec, 4> pieces{};
  std::array<std::string_view, 4> parts = fatalLineParts(stamp.view(), text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  }
  // A single write keeps the line whole; nothing could be done about a failure anyway.
  ssize_t ignored = ::writev(STDERR_FILENO, pieces.data(), static_cast<int>(pieces.size()));
  (void)ignored;
  common::EndProcess(1);
}

[[noreturn]] void reportOutOfMemory() {
  char text[128];
  std::time_t now = std::time(nullptr);
  // Before the zone is known, finding it could need the memory that is missing.
  writeFatalLine(reportZone ? common::MakeLocalTimestamp(now, *reportZone) : common::MakeUtcTimestamp(now),
                 mysql::SystemErrorTextIn(ENOMEM, text));
}

// The last resort: whatever reached std::terminate ends the program as every other failure does.
[[noreturn]] void reportEscapedException() {
  std::exception_ptr escaped = std::current_exception();
  if (escaped == nullptr) {
    ReportFatal("terminated without an exception");
  }
  try {
    std::rethrow_exception(escaped);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
  } catch (const std::exception& exception) {
    ReportFatal(exception.what());
  } catch (...) {
    ReportFatal("an exception of unknown type");
  }
}

}  // namespace

std::string FormatFatalLine(std::time_t when, std::string_view text) {
  // The stamp outlives the parts that view it.
  common::LocalTimestamp stamp = common::MakeLocalTimestamp(when, common::FindLocalZone());
  std::string line;
  for (std::string_view part : fatalLineParts(stamp.view(), text)) line.append(part);
  return line;
}

void ReportFatal(std::string_view text) {
  std::time_t now = std::time(nullptr);
  writeFatalLine(common::MakeLocalTimestamp(now, reportZone ? *reportZone : common::FindLocalZone()), text);
}

void ReportFatalWhenMemoryRunsOut() {
  std::set_new_handler(reportOutOfMemory);
  reportZone = common::FindLocalZone();
}

void ReportFatalWhenExceptionEscapes() { std::set_terminate(reportEscapedException); }

}  // namespace database
