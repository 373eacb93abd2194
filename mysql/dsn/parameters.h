// The parameter part of the connection string, and the completion of the settings read from it.
#pragma once

#include <string>
#include <string_view>

#include "mysql/base/error.h"
#include "mysql/dsn/config.h"
#include "mysql/dsn/settings.h"

namespace mysql {

// "?name=value&..." in the fixed order of the parameters, or empty when none is written.
std::string FormatParameters(const Config& config);

// Reads "name=value&..." (the text after the "?") into the settings; pieces without "=" are
// skipped, the last piece of a name wins, and the first refusal ends the reading.
Status ReadParameters(std::string_view text, ConnectionSettings& settings);

// After the whole string has been read: refuses a NUL byte in user, passwd, addr or dbname and
// impossible combinations, applies the network and address defaults, derives the TLS mode and
// the name to verify, builds the attribute block.
Status CompleteSettings(ConnectionSettings& settings);

}  // namespace mysql
