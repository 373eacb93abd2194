// The fatal report: one time-stamped line on standard error, then the process ends at once.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace database {

// "YYYY/MM/DD HH:MM:SS <text>" in local time, with a line feed unless the text ends with one.
std::string FormatFatalLine(std::time_t when, std::string_view text);

// Writes the line for now to standard error in one write, whatever its outcome, and ends the
// process with status 1 without any clean-up. Allocates nothing, so it serves when memory has
// run out too.
[[noreturn]] void ReportFatal(std::string_view text);

// From now on a failed allocation makes the fatal report "cannot allocate memory" at once,
// needing no memory for it, instead of throwing.
void ReportFatalWhenMemoryRunsOut();

// From now on an exception that nothing catches, on any thread, makes the fatal report with its
// text ("cannot allocate memory" for std::bad_alloc) instead of aborting; so does any other way
// into std::terminate.
void ReportFatalWhenExceptionEscapes();

}  // namespace database
