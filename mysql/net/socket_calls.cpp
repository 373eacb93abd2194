/*
 * Holds the process-wide table of socket calls, swapped as a whole and without a lock.
 */
#include "mysql/net/socket_calls.h"

#include <utility>

namespace mysql::net {
namespace {

SocketCalls current;

}  // namespace

const SocketCalls& SocketCallsInUse() { return current; }

SocketCalls ReplaceSocketCalls(const SocketCalls& calls) { return std::exchange(current, calls); }

}  // namespace mysql::net
