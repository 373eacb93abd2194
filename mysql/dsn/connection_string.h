// The connection string: written from a Config, read back into connection settings, completed.
#pragma once

#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/dsn/config.h"
#include "mysql/dsn/settings.h"

namespace mysql {

// Head ("user:passwd@net(addr)/dbname") and parameter part ("?name=value&..."). Cannot fail.
std::string FormatConnectionString(const Config& config);

// Reads the string into settings that start at the client's defaults, applies the network and
// address defaults, then completes them (refusals of impossible combinations, the TLS mode and
// the name to verify, the attribute block with this process's number). Returns the first refusal.
Result<ConnectionSettings> ParseConnectionString(std::string_view dsn);

}  // namespace mysql
