// The listing command as a black box: what reaches standard output under pipes that close, fill
// up or do not block, closed standard streams, arguments, where config.json is looked for, the
// form of the fatal report, and each failure while the rows are read.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

// POSIX leaves this declaration to the program. spawnCardroll copies the list, so the child gets
// the test's own environment behind any extra entries.
extern char** environ;

namespace cardroll::testing {
namespace {

// The database name is pasted into the JSON without escaping, so it must hold no quote or
// backslash.
std::string fixtureConfig(const std::string& database) {
  return R"({"User":"native_user","Passwd":"native-secret","Net":"unix","Addr":")" + MariaDb().socket +
         R"(","DBName":")" + database + R"(","AllowNativePasswords":true})";
}

// RunCardroll and spawnCardroll start the program in the returned directory, where it opens
// config.json by its relative name. ConfigBesideTheProgramIsNotFound puts the program itself there
// instead and runs it from elsewhere.
std::string dirWithConfig(const std::string& json) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, json);
  return dir;
}

// "Generated Card 000001\n" ... as the seed makes them.
std::string largeListing() {
  std::string out;
  // One line is 15 characters of text, 6 digits and a newline, 22 in all, so 32 bytes also hold
  // the closing NUL. The 200000 lines come to 4,400,000 bytes, far more than a pipe buffers by
  // default.
  char line[32];
  for (int i = 1; i <= 200000; ++i) {
    snprintf(line, sizeof line, "Generated Card %06d\n", i);
    out += line;
  }
  return out;
}

// These are 14 rows in the order they must appear, duplicates included. The empty line is a row
// with an empty name, and "Time\nWalk" is one name that contains a newline, so the text has 15
// lines.
const char kCardsListing[] =
    "Lightning Bolt\nCounterspell\nLlanowar Elves\nLightning Bolt\n\n\xC3\x86ther Vial\nLim-D\xC3\xBBl's "
    "Vault\n"
    "J\xC3\xB6tun Grunt\nBlack\tLotus\nTime\nWalk\nSerra Angel\nCounterspell\nBirds of Paradise\nDark "
    "Ritual\n";

// Local time stamp of the fatal report for a moment and a fixed offset from UTC.
std::string stampAt(std::time_t when, int offsetSeconds) {
  // Adding the offset first and then splitting the sum as UTC gives the wall clock of the other
  // zone without touching this process's own TZ. For moment 0 and offset 20700 the result is
  // 1970/01/01 05:45:00.
  std::time_t shifted = when + offsetSeconds;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
  return text;
}

// One fatal report line and nothing else.
void expectFatalReport(std::string_view err, std::string_view text) {
  // A failed ASSERT leaves this helper, not the calling test, and so keeps substr(19) away from
  // text that has no full stamp.
  ASSERT_TRUE(StartsWithStamp(err)) << err;
  EXPECT_EQ(err.substr(19), " " + std::string(text) + "\n");
}

// "[mysql] <stamp> <file>.cpp:<line>: <message>\n"; returns the message, or nothing when malformed.
std::optional<std::string> diagnosticMessage(std::string_view line) {
  constexpr std::string_view prefix = "[mysql] ";
  if (line.substr(0, prefix.size()) != prefix || !StartsWithStamp(line.substr(prefix.size())))
    return std::nullopt;
  // What follows the prefix and the 19 characters of the stamp. With " pool.cpp:31: closing\n" the
  // ".cpp:" is at 5 and the next ": " at 12, since the colon before the line number has no blank
  // after it. The message then starts at 14 and has 22 - 12 - 3 = 7 characters, "closing".
  std::string_view rest = line.substr(prefix.size() + 19);
  size_t position = rest.find(".cpp:");
  size_t colon = rest.find(": ", position);
  // The test for the leading blank comes first because it also refuses an empty rest, on which
  // back() would be undefined.
  if (rest.substr(0, 1) != " " || position == std::string_view::npos || colon == std::string_view::npos ||
      rest.back() != '\n') {
    return std::nullopt;
  }
  return std::string(rest.substr(colon + 2, rest.size() - colon - 3));
}

// --- A child with descriptors of our own making -----------------------------------------------

struct Child {
  pid_t pid = -1;
  // Blocks until the child ends and returns the raw status, to be read with WIFEXITED and
  // WEXITSTATUS. It reaps the process, so it is called once per child.
  int Wait() const {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

// Starts cardroll in `dir` with the given descriptors as its stdout and stderr (closed here after).
Child spawnCardroll(const std::string& dir, int out, int err, const std::vector<std::string>& extraEnv = {}) {
  // The extra entries go in front of the inherited ones. If TZ is in both, a lookup that stops at
  // the first match, as getenv does in glibc, finds the one the test chose.
  std::vector<std::string> env(extraEnv);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  // These pointers lead into the strings of env, which must not grow or change from here on. The
  // strings and the pointer list are made before fork, so the child has nothing to allocate before
  // execve.
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = CardrollBinary();
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // The copies made by dup2 do not inherit close-on-exec, so they outlive execve while the pipe
    // ends they were made from are closed by it.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // An ignored signal stays ignored across execve. The reset gives the program the default
    // SIGPIPE whatever the test runner was started with.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) == 0) {
      char* argv[] = {binary.data(), nullptr};
      execve(binary.c_str(), argv, envp.data());
    }
    // Reached when chdir or execve failed. _exit skips the exit handlers and stdio buffers copied
    // from the test process, and 127 shows up as a wrong exit status in the test.
    _exit(127);
  }
  // A reader sees the end of the pipe once the last write end is gone, so the parent must give up
  // its copy or readPackets would block for ever.
  close(out);
  if (err != out) close(err);
  return child;
}

// There is no destructor: whoever is handed an end closes it. In these tests spawnCardroll closes
// the write end, and readPackets or the test itself the read end.
struct Pipe {
  int read = -1;
  int write = -1;
  explicit Pipe(int flags = 0) {
    int ends[2];
    // Close-on-exec leaves the started program with the pipe as its standard stream alone and
    // without a spare read end. The extra flags are for O_DIRECT, which turns on packet mode.
    if (pipe2(ends, O_CLOEXEC | flags) != 0) ADD_FAILURE() << "pipe2";
    read = ends[0];
    write = ends[1];
  }
};

// In packet mode each read returns what one write handed over.
std::vector<std::string> readPackets(int fd) {
  std::vector<std::string> packets;
  // In packet mode the part of a packet that does not fit the buffer is lost. A packet is at most
  // PIPE_BUF long, 4096 bytes on Linux, so 65536 is ample.
  std::string buffer(65536, '\0');
  while (true) {
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    // Zero means that every write end is closed, so this loop lasts as long as the child keeps its
    // copy.
    if (count <= 0) break;
    packets.emplace_back(buffer.data(), static_cast<size_t>(count));
  }
  close(fd);
  return packets;
}

// --- Standard output ---------------------------------------------------------------------------

// A reader that stops after the first line ends the process by SIGPIPE, also when our parent
// ignored the signal; no fatal report is made.
TEST(ListingOutputTest, ReaderThatStopsEarlyEndsTheProcessBySigpipe) {
  std::string dir = dirWithConfig(fixtureConfig("cards_large"));
  for (bool parentIgnores : {false, true}) {
    SCOPED_TRACE(parentIgnores ? "SIGPIPE ignored by the parent" : "default SIGPIPE");
    RunOptions options;
    // The reader takes exactly 22 bytes, one line. The rest of the listing does not fit into a
    // pipe, so the program is still writing when the reader has gone.
    options.stdoutStream = Stream::PartialPipe(std::string("Generated Card 000001\n").size());
    options.ignoreSigpipe = parentIgnores;
    ProgramResult result = RunCardroll(dir, options);
    EXPECT_TRUE(result.KilledBy(SIGPIPE)) << result.Describe() << result.err;
    EXPECT_EQ(result.out, "Generated Card 000001\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(ListingOutputTest, FailedWriteMakesTheFatalReport) {
  RunOptions options;
  // This Linux device opens normally and then fails every write with ENOSPC, so the error appears
  // at the write and not at the start.
  options.stdoutStream = Stream::File("/dev/full");
  ProgramResult result = RunCardroll(dirWithConfig(fixtureConfig("cards")), options);
  EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
  expectFatalReport(result.err, "write standard output: no space left on device");
}

struct ClosedStreamCase {
  const char* name;
  bool stdinClosed;
  bool stdoutClosed;
  std::string out;
};

// GoogleTest finds this overload through the namespace of the type and uses it to print the
// parameter; otherwise it would dump the bytes of the struct.
void PrintTo(const ClosedStreamCase& c, std::ostream* os) { *os << c.name; }

class ListingClosedStreamTest : public ::testing::TestWithParam<ClosedStreamCase> {};

// A closed stream is opened on the null device first, so no connection lands on descriptor 0 or 1.
TEST_P(ListingClosedStreamTest, RunsToTheEnd) {
  const ClosedStreamCase& c = GetParam();
  RunOptions options;
  if (c.stdinClosed) options.stdinStream = Stream::Closed();
  if (c.stdoutClosed) options.stdoutStream = Stream::Closed();
  ProgramResult result = RunCardroll(dirWithConfig(fixtureConfig("cards")), options);
  EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingClosedStreamTest,
                         ::testing::Values(ClosedStreamCase{"stdout closed", false, true, ""},
                                           ClosedStreamCase{"stdin closed", true, false, kCardsListing},
                                           ClosedStreamCase{"stdin and stdout closed", true, true, ""}),
                         cardroll::testing::NameAfterCase());

TEST(ListingOutputTest, EachLineIsOneWrite) {
  Pipe out(O_DIRECT);
  // spawnCardroll closes the descriptors it is given, so it gets a duplicate and the test keeps
  // its own standard error.
  Child child = spawnCardroll(dirWithConfig(fixtureConfig("cards")), out.write, dup(STDERR_FILENO));
  std::vector<std::string> packets = readPackets(out.read);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The unit is the row and not the text line: "Time\nWalk\n" arrives as one packet, and the empty
  // name as a lone newline.
  EXPECT_EQ(packets,
            (std::vector<std::string>{
                "Lightning Bolt\n", "Counterspell\n", "Llanowar Elves\n", "Lightning Bolt\n", "\n",
                "\xC3\x86ther Vial\n", "Lim-D\xC3\xBBl's Vault\n", "J\xC3\xB6tun Grunt\n", "Black\tLotus\n",
                "Time\nWalk\n", "Serra Angel\n", "Counterspell\n", "Birds of Paradise\n", "Dark Ritual\n"}));
}

// Until the pipe behind `fd` is full, to within one atomic write, or its writer has gone. A pipe
// signals neither: polled.
void awaitFullOrClosed(int fd) {
  int capacity = fcntl(fd, F_GETPIPE_SZ);
  while (true) {
    int unread = 0;
    // With a capacity of 65536 this returns from 61440 unread bytes on. A pipe can refuse a write
    // while a few bytes in its pages are still unused, so waiting for the exact capacity might
    // never end.
    if (ioctl(fd, FIONREAD, &unread) != 0 || unread >= capacity - PIPE_BUF) return;
    pollfd hangUp{fd, 0, 0};  // POLLHUP is reported whatever was asked for
    // The last stretch of output seldom fills the pipe, and then the hang-up is what ends the
    // wait. Bytes already in the pipe can still be read after it.
    if (poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A non-blocking pipe that fills up: the command waits for room instead of failing or dropping lines.
TEST(ListingOutputTest, NonBlockingOutputStillGetsEveryLine) {
  Pipe out;
  // The flag belongs to the open file description, which fork and dup2 share. The read end has a
  // description of its own and stays blocking.
  ASSERT_EQ(fcntl(out.write, F_SETFL, O_NONBLOCK), 0);  // shared with the child's descriptor
  Pipe err;
  Child child = spawnCardroll(dirWithConfig(fixtureConfig("cards_large")), out.write, err.write);
  std::string received;
  std::string buffer(1 << 20, '\0');
  while (true) {
    awaitFullOrClosed(out.read);  // so the command meets a full pipe again and again
    ssize_t count = read(out.read, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    received.append(buffer.data(), static_cast<size_t>(count));
  }
  close(out.read);
  std::vector<std::string> errors = readPackets(err.read);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ::testing::PrintToString(errors);
  // Compared by == inside EXPECT_TRUE, so that a failure prints the size and not two texts of 4.4
  // million bytes.
  EXPECT_TRUE(received == largeListing()) << received.size() << " bytes";
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST(ListingOutputTest, ArgumentsChangeNothing) {
  std::string dir = dirWithConfig(fixtureConfig("cards"));
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-v", "config.json"}, {"other.json", "--", ""}}) {
    ProgramResult result = RunCardroll(dir, {}, arguments);
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe() << result.err;
    EXPECT_EQ(result.out, kCardsListing);
    EXPECT_EQ(result.err, "");
  }
}

TEST(ListingConfigTest, ConfigBesideTheProgramIsNotFound) {
  std::string programDir = dirWithConfig(fixtureConfig("cards"));
  std::string program = programDir + "/cardroll";
  std::filesystem::copy_file(CardrollBinary(), program);
  RunOptions options;
  // The program's own directory holds a valid config.json and the working directory holds none, so
  // the failure shows that the latter is the one searched.
  options.workingDirectory = MakeTempDir();
  ProgramResult result = RunProgram({program}, options);
  EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
  EXPECT_EQ(result.out, "");
  // Without this check a shorter report would make substr(19) throw instead of failing with the
  // text shown.
  ASSERT_GE(result.err.size(), 20u) << result.err;
  EXPECT_EQ(result.err.substr(19), " open config.json: no such file or directory\n");
}

// --- The fatal report ----------------------------------------------------------------------------

struct ZoneCase {
  const char* tz;
  int offsetSeconds;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.tz; }

class ListingFatalReportZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// The report is stamped with the local time of its moment, and handed over in a single write.
TEST_P(ListingFatalReportZoneTest, StampsLocalTimeInOneWrite) {
  const ZoneCase& c = GetParam();
  Pipe err(O_DIRECT);
  std::time_t before = std::time(nullptr);
  Child child = spawnCardroll(MakeTempDir(), open("/dev/null", O_WRONLY | O_CLOEXEC), err.write,
                              {std::string("TZ=") + c.tz});
  // Waiting before reading works here because one short line fits into the pipe, and it keeps the
  // span from before to after narrow.
  int status = child.Wait();
  std::time_t after = std::time(nullptr);
  std::vector<std::string> writes = readPackets(err.read);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ASSERT_EQ(writes.size(), 1u) << ::testing::PrintToString(writes);
  const std::string& line = writes[0];
  EXPECT_EQ(line.substr(std::min<size_t>(19, line.size())), " open config.json: no such file or directory\n");
  std::string stamp = line.substr(0, 19);
  bool matched = false;
  // The report may be made in any second between the two readings of the clock, so each of them is
  // tried.
  for (std::time_t when = before; when <= after; ++when) matched |= stamp == stampAt(when, c.offsetSeconds);
  EXPECT_TRUE(matched) << stamp << " is not " << stampAt(before, c.offsetSeconds) << " .. "
                       << stampAt(after, c.offsetSeconds);
}

INSTANTIATE_TEST_SUITE_P(Zones, ListingFatalReportZoneTest,
                         ::testing::Values(ZoneCase{"UTC", 0}, ZoneCase{"Asia/Kathmandu", 5 * 3600 + 45 * 60},
                                           ZoneCase{"Asia/Tokyo", 9 * 3600}, ZoneCase{"Nowhere/Bogus", 0}),
                         [](const auto& info) { return cardroll::testing::MakeTestName(info.param.tz); });

// --- Failures while the rows are read, against the scripted server ----------------------------

struct ReadFailureCase {
  // The script function changes a server script that already answers with 200 names. extraConfig
  // is pasted in before the closing brace, so it starts with a comma or is empty.
  const char* name;
  std::function<void(ServerScript&)> script;
  std::string extraConfig;
  std::string text;
  std::string diagnostic;  // empty: none; else part of the message of the one diagnostic line before it
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class ListingReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(ListingReadFailureTest, PrintsNothingAndMakesOneFatalReport) {
  const ReadFailureCase& c = GetParam();
  ServerScript script;
  script.cardQuery.result = NameResult(NumberedNames(200));
  c.script(script);
  auto server = TestServer::Start(script);
  std::string dir = dirWithConfig(R"({"User":"cards","Passwd":"secret","Net":"tcp","Addr":")" +
                                  server->address() + R"(","DBName":"cards")" + c.extraConfig + "}");
  auto started = std::chrono::steady_clock::now();
  ProgramResult result = RunCardroll(dir);
  // Bounds the run so that a stalled server cannot pass as a slow one. The stall case sets a
  // ReadTimeout of 300000000 ns, 0.3 s, well inside the 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(result.ExitedWith(1)) << result.Describe() << result.err;
  // Holds even where 100 good rows came before the failure: no name may be printed until the whole
  // result has been read.
  EXPECT_EQ(result.out, "");
  std::string_view err = result.err;
  if (!c.diagnostic.empty()) {
    // Without a newline find gives npos, and adding 1 wraps to 0. The first line is then empty,
    // diagnosticMessage returns nothing and the assertion shows the whole text.
    size_t end = err.find('\n') + 1;
    std::optional<std::string> message = diagnosticMessage(err.substr(0, end));
    ASSERT_TRUE(message) << err;
    EXPECT_NE(message->find(c.diagnostic), std::string::npos) << *message;
    err.remove_prefix(end);
  }
  expectFatalReport(err, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"dropped after 100 of 200", [](ServerScript& s) { s.cardQuery.dropAfterRows = 100; },
                        "", "invalid connection", "unexpected EOF"},
        ReadFailureCase{"stalled past ReadTimeout", [](ServerScript& s) { s.cardQuery.stallAfterRows = 100; },
                        R"(,"ReadTimeout":300000000)", "invalid connection", "timeout"},
        ReadFailureCase{"ERR in place of a row", [](ServerScript& s) { s.cardQuery.errorAtRow = 50; }, "",
                        "Error 1317 (70100): Query execution was interrupted", ""},
        ReadFailureCase{"sequence above",
                        [](ServerScript& s) {
                          s.cardQuery.wrongSequenceAtRow = 7;
                          s.cardQuery.sequenceOffset = 1;
                        },
                        "", "commands out of sync. Did you run multiple statements at once?", ""},
        ReadFailureCase{"sequence below",
                        [](ServerScript& s) {
                          s.cardQuery.wrongSequenceAtRow = 7;
                          s.cardQuery.sequenceOffset = -1;
                        },
                        "", "commands out of sync. You can't run this command now", ""},
        ReadFailureCase{"unreadable INT",
                        [](ServerScript& s) {
                          // The first row converts and the second does not, so a good value ahead
                          // of the bad one must not be printed either.
                          s.cardQuery.result.columns[0].type = 3;
                          s.cardQuery.result.rows = {{std::string("1")}, {std::string("x1")}};
                        },
                        "", "converting \"x1\" to int64: invalid syntax", ""},
        ReadFailureCase{
            "NULL in the third row", [](ServerScript& s) { s.cardQuery.result.rows[2] = {std::nullopt}; }, "",
            "sql: Scan error on column index 0, name \"Name\": converting NULL to string is unsupported", ""},
        ReadFailureCase{"read-only on every connection",
                        [](ServerScript& s) {
                          // With RejectReadOnly set, the report expected is the bad connection and
                          // not the server's own text for error 1290.
                          s.cardQuery.headError = ErrPacket{1290, "HY000", "read-only"};
                        },
                        R"(,"RejectReadOnly":true)", "driver: bad connection", ""},
        ReadFailureCase{"local file", [](ServerScript& s) { s.cardQuery.localFile = "x.csv"; },
                        R"(,"AllowAllFiles":true)", "local file 'x.csv' is not registered", ""}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
