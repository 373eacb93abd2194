// The listing against a three-member Group Replication group behind MySQL Router: through each of
// the router's ports and from a member directly, with the primary stopped between two runs and
// during a listing, and with a member that has left the group. The tests run one at a time
// (CTest's resource lock) and each first puts the group back as the fixture started it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/group_replication_fixture.h"
#include "tests/support/process_watch.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

constexpr const char kQuery[] = "SELECT Name FROM CardPrinting";

// "Generated Card 0000000\n" ... "Generated Card 4999999\n", without the protocol's framing.
constexpr size_t kLargeListingBytes = 5000000u * 23u;
// Far more than the socket buffers and the router's can hold between a stopped reader and the server.
constexpr size_t kUnsentMargin = 64u << 20;

ProgramResult listThrough(int port, const std::string& database) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, GroupConfig(port, database));
  RunOptions options;
  options.timeLimit = std::chrono::seconds(120);
  return RunCardroll(dir, options);
}

std::string lastLine(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  return lines.empty() ? "" : lines.back();
}

// The member's own view of its role, as the group's table names it; empty when it does not answer.
std::string roleOn(int member) {
  try {
    std::string role = RunSqlOnMember(member,
                                      "SELECT MEMBER_ROLE FROM performance_schema.replication_group_members "
                                      "WHERE MEMBER_ID = @@server_uuid AND MEMBER_STATE = 'ONLINE'");
    if (!role.empty() && role.back() == '\n') role.pop_back();
    return role;
  } catch (const std::exception&) {
    return "";
  }
}

std::string onlineCountOn(int member) {
  try {
    return RunSqlOnMember(member,
                          "SELECT COUNT(*) FROM performance_schema.replication_group_members "
                          "WHERE MEMBER_STATE = 'ONLINE'");
  } catch (const std::exception&) {
    return "";
  }
}

// The last line of standard error without its time stamp.
std::string fatalText(const std::string& err) {
  std::string last = lastLine(err);
  return StartsWithStamp(last) ? last.substr(std::min(last.size(), size_t{20})) : last;
}

// A fatal report "YYYY/MM/DD HH:MM:SS <text>" as the last line, after nothing but the client's
// "[mysql] ..." diagnostic lines.
void expectFatalReport(const std::string& err, std::string_view text) {
  std::vector<std::string> lines = SplitLines(err);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(err.back(), '\n') << err;
  EXPECT_TRUE(StartsWithStamp(lines.back())) << err;
  EXPECT_EQ(fatalText(err), text) << err;
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("[mysql] ")) << lines[i];
}

class GroupReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = GroupSkipReason()) GTEST_SKIP() << *reason;
    RestoreGroup();
  }
};

// Every path gives the same bytes as the server's own client, and the member that answered is the
// one the path is meant to reach: the primary through the read-write port, members 2 and 3 in
// turn through the read-only port.
TEST_F(GroupReplicationTest, ListsThroughEachPort) {
  const ReplicationGroup& group = Group();
  std::string expected = RunSqlOnMember(1, "SELECT Name FROM cluster_cards.CardPrinting");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 100000);
  struct Path {
    const char* label;
    int port;
    std::set<std::string> members;  // the last line of the cluster_where listing, one per run
  };
  const Path paths[] = {
      {"read-write port", group.readWritePort, {"member 1 writable"}},
      {"read-only port", group.readOnlyPort, {"member 2 read-only", "member 3 read-only"}},
      {"member 1", group.memberPort(1), {"member 1 writable"}},
      {"member 3", group.memberPort(3), {"member 3 read-only"}},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.label);
    ProgramResult cards = listThrough(path.port, "cluster_cards");
    EXPECT_TRUE(cards.ExitedWith(0)) << cards.Describe() << cards.err;
    EXPECT_EQ(cards.err, "");
    EXPECT_TRUE(cards.out == expected)
        << "listed " << cards.out.size() << " bytes, expected " << expected.size();
    std::set<std::string> members;
    for (size_t run = 0; run < path.members.size(); ++run) {
      ProgramResult where = listThrough(path.port, "cluster_where");
      EXPECT_TRUE(where.ExitedWith(0)) << where.Describe() << where.err;
      members.insert(lastLine(where.out));
    }
    EXPECT_EQ(members, path.members);
  }
}

struct StopCase {
  const char* name;
  bool now;  // killed without a shutdown, rather than shut down
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PrimaryStoppedBetweenRunsTest : public GroupReplicationTest,
                                      public ::testing::WithParamInterface<StopCase> {};

// The router cannot reach member 1 any more and takes the next in its list, member 2, which the
// group has elected: the next run lists the whole table through the new primary.
TEST_P(PrimaryStoppedBetweenRunsTest, NextRunListsThroughTheNewPrimary) {
  const ReplicationGroup& group = Group();
  std::string expected = RunSqlOnMember(1, "SELECT Name FROM cluster_cards.CardPrinting");
  ProgramResult before = listThrough(group.readWritePort, "cluster_where");
  ASSERT_TRUE(before.ExitedWith(0)) << before.Describe() << before.err;
  ASSERT_EQ(lastLine(before.out), "member 1 writable");
  StopMember(1, GetParam().now);
  ASSERT_TRUE(WaitFor([] { return roleOn(2) == "PRIMARY" && onlineCountOn(2) == "2\n"; }))
      << "member 2 is " << roleOn(2) << " among " << onlineCountOn(2) << " ONLINE members";
  ProgramResult where = listThrough(group.readWritePort, "cluster_where");
  EXPECT_TRUE(where.ExitedWith(0)) << where.Describe() << where.err;
  EXPECT_EQ(where.err, "");
  EXPECT_EQ(lastLine(where.out), "member 2 writable");
  ProgramResult cards = listThrough(group.readWritePort, "cluster_cards");
  EXPECT_TRUE(cards.ExitedWith(0)) << cards.Describe() << cards.err;
  EXPECT_TRUE(cards.out == expected) << "listed " << cards.out.size() << " bytes, expected "
                                     << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Stops, PrimaryStoppedBetweenRunsTest,
                         ::testing::Values(StopCase{"shut down", false}, StopCase{"killed", true}),
                         NameAfterCase{});

// cardroll in `dir` with stdout and stderr into files there, not waited for.
pid_t startCardroll(const std::string& dir) {
  std::string binary = CardrollBinary();
  std::string out = dir + "/stdout", err = dir + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    char* argv[] = {binary.data(), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
  }
  return pid;
}

bool queryRunsOnMemberOne() {
  try {
    return RunSqlOnMember(1,
                          "SELECT COUNT(*) FROM performance_schema.processlist WHERE USER = 'cluster_reader' "
                          "AND INFO LIKE '" +
                              std::string(kQuery) + "%'") != "0\n";
  } catch (const std::exception&) {
    return false;
  }
}

struct StreamCase {
  const char* name;
  bool throughRouter;  // else straight to member 1
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class PrimaryKilledDuringListingTest : public GroupReplicationTest,
                                       public ::testing::WithParamInterface<StreamCase> {};

// cardroll is stopped while it has read only the start of the rows, and the primary is killed
// then: the rest can never arrive, whatever the scheduler does. The run gives one fatal report
// and no names at all.
TEST_P(PrimaryKilledDuringListingTest, PrintsNothingButTheFatalReport) {
  const ReplicationGroup& group = Group();
  int port = GetParam().throughRouter ? group.readWritePort : group.memberPort(1);
  std::string dir = MakeTempDir();
  WriteConfig(dir, GroupConfig(port, "cluster_large"));
  pid_t child = startCardroll(dir);
  ASSERT_GT(child, 0);
  bool running = WaitFor([&] { return queryRunsOnMemberOne() || ProcessEnded(child); });
  kill(child, SIGSTOP);
  size_t received = BytesRead(child);
  bool killed = running && received + kUnsentMargin < kLargeListingBytes;
  if (killed) StopMember(1, true);
  kill(child, SIGCONT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(running) << "the listing never showed in member 1's process list";
  ASSERT_TRUE(killed) << "cardroll had read " << received << " bytes already";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_EQ(ReadWholeFile(dir + "/stdout"), "");
  expectFatalReport(ReadWholeFile(dir + "/stderr"), "invalid connection");
}

INSTANTIATE_TEST_SUITE_P(Paths, PrimaryKilledDuringListingTest,
                         ::testing::Values(StreamCase{"read-write port", true},
                                           StreamCase{"member 1", false}),
                         NameAfterCase{});

struct LeftCase {
  const char* name;
  const char* sql;           // run on member 3
  const char* directResult;  // what listing member 3 directly gives: its last line, or the fatal text
  bool directFails;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class MemberNotOnlineTest : public GroupReplicationTest, public ::testing::WithParamInterface<LeftCase> {};

// Member 3 leaves the group, then the primary commits a row. The router's routing is static, so the
// read-only port still sends every other connection to member 3, which answers with what it had
// when it left (or refuses, in offline mode); member 2 has the row.
TEST_P(MemberNotOnlineTest, ReadOnlyPortStillReachesIt) {
  const LeftCase& c = GetParam();
  const ReplicationGroup& group = Group();
  RunSqlOnMember(3, c.sql);
  ASSERT_TRUE(WaitFor([] { return onlineCountOn(1) == "2\n"; })) << onlineCountOn(1) << " members ONLINE";
  std::string written = "Written after member 3 left #" + std::to_string(std::random_device{}());
  std::string gtid = RunSqlOnMember(1, "INSERT INTO cluster_where.Written (Name) VALUES ('" + written +
                                           "'); SELECT @@GLOBAL.gtid_executed");
  gtid.erase(std::remove(gtid.begin(), gtid.end(), '\n'), gtid.end());
  ASSERT_EQ(RunSqlOnMember(2, "SELECT WAIT_FOR_EXECUTED_GTID_SET('" + gtid + "', 120)"), "0\n");
  auto hasRow = [&](const std::string& out) {
    return ("\n" + out).find("\n" + written + "\n") != std::string::npos;
  };

  ProgramResult direct = listThrough(group.memberPort(3), "cluster_where");
  if (c.directFails) {
    EXPECT_TRUE(direct.ExitedWith(1)) << direct.Describe();
    EXPECT_EQ(direct.out, "");
    expectFatalReport(direct.err, c.directResult);
  } else {
    EXPECT_TRUE(direct.ExitedWith(0)) << direct.Describe() << direct.err;
    EXPECT_EQ(lastLine(direct.out), c.directResult);
    EXPECT_FALSE(hasRow(direct.out)) << "member 3 applied a row committed after it left";
  }

  // Two runs in a row through the read-only port reach both members, one each.
  int fromMemberTwo = 0, likeDirect = 0;
  for (int run = 0; run < 2; ++run) {
    ProgramResult result = listThrough(group.readOnlyPort, "cluster_where");
    if (result.ExitedWith(0) && lastLine(result.out) == "member 2 read-only") {
      EXPECT_TRUE(hasRow(result.out));
      ++fromMemberTwo;
    } else if (result.exitCode == direct.exitCode && result.out == direct.out &&
               fatalText(result.err) == fatalText(direct.err)) {
      ++likeDirect;
    } else {
      ADD_FAILURE() << "unexpected: " << result.Describe() << "\n" << result.out << result.err;
    }
  }
  EXPECT_EQ(fromMemberTwo, 1);
  EXPECT_EQ(likeDirect, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, MemberNotOnlineTest,
    ::testing::Values(LeftCase{"group replication stopped", "STOP GROUP_REPLICATION", "member 3 read-only",
                               false},
                      LeftCase{"offline mode", "STOP GROUP_REPLICATION; SET GLOBAL offline_mode = ON",
                               "Error 3032 (HY000): The server is currently in offline mode", true}),
    NameAfterCase{});

}  // namespace
}  // namespace cardroll::testing
