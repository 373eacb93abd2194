// The time stamp of the program's own lines (the fatal report) and the client's diagnostic lines.
#pragma once

#include <ctime>
#include <string>

namespace common {

// "YYYY/MM/DD HH:MM:SS" in the process's local zone: TZ when set, else the system's, else UTC.
std::string FormatLocalTimestamp(std::time_t when);

}  // namespace common
