// What a new connection does after its login, through its commands: the packet limit and the
// variable entries of the settings.
#pragma once

#include "mysql/base/error.h"
#include "mysql/client/connection.h"

namespace mysql {

// Raises the read limit to the session's, sets the channel's packet limit (from the settings or,
// when they give none, from the server's max_allowed_packet) and sends the variable entries.
Status SetUpSession(Connection& connection);

}  // namespace mysql
