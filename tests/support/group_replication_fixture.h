// The throwaway Group Replication group behind MySQL Router that
// tests/support/group_replication_fixture starts for the tests labelled "cluster" and "modern". A
// test finds it through $CARDROLL_GROUP_DIR/group.env, or the reason it could not start in
// $CARDROLL_GROUP_DIR/skip.reason.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cardroll::testing {

struct ReplicationGroup {
  std::vector<int> memberPorts;  // member N at memberPorts[N - 1]; member 1 founded the group
  int readWritePort = 0;         // the router's: the first member that accepts, 1, 2, 3
  int readOnlyPort = 0;          // the router's: members 2 and 3 in turn

  int memberPort(int number) const { return memberPorts.at(static_cast<size_t>(number - 1)); }
};

// Why the group could not be started on this machine, when the fixture skipped.
std::optional<std::string> GroupSkipReason();

// The running group. Throws (failing the test with the reason) when it is absent.
const ReplicationGroup& Group();

// The member's server process as it is now (a restored member has a new one); 0 when unknown.
pid_t MemberPid(int number);

// Runs `sql` as root on the member with the server's own client and returns its raw output without
// column names. Throws with the client's message when the statements fail.
std::string RunSqlOnMember(int number, const std::string& sql);

// The member's server shut down (or, with `now`, killed), waited for until it has ended.
void StopMember(int number, bool now);

// The group as the fixture started it: every member running and ONLINE, member 1 the primary.
void RestoreGroup();

// config.json for the group's reading account at 127.0.0.1:`port`.
std::string GroupConfig(int port, const std::string& database);

}  // namespace cardroll::testing
