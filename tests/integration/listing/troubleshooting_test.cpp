// Every message of the troubleshooting tables in README.md is one the binary really prints, and
// the manual's DIAGNOSTICS section shows it too. Each is produced here against the MariaDB fixture,
// or, for what a real server does not do, the scripted test server or a peer of our own on
// loopback that is no MySQL server; the printed line is compared whole, with the time stamp,
// FILE:LINE and the upper-case placeholders of the tables taken as patterns. A second test finds
// every row of the tables, so a row added there without a case here fails.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/doc_text.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"
#include "tests/support/test_server.h"

namespace cardroll::testing {
namespace {

using namespace std::chrono_literals;

// --- The tables --------------------------------------------------------------------------------

// The text of a Markdown code span that opens `cell` ("`text`" or "`` text with ` ``"), or empty.
std::string leadingCodeSpan(std::string_view cell) {
  // Counts the opening backticks: "`text`" gives 1, "`` a `b` ``" gives 2. A count of 0 means the
  // cell opens with something else, and npos that it is empty or holds nothing but backticks;
  // neither is a code span.
  size_t ticks = cell.find_first_not_of('`');
  if (ticks == 0 || ticks == std::string_view::npos) return {};
  std::string_view fence = cell.substr(0, ticks);
  // The closing fence is looked for together with the blank and bar that end the column, so a
  // backtick inside the message does not cut it short. A cell without that ending counts as no
  // span.
  size_t end = cell.find(std::string(fence) + " |", ticks);
  if (end == std::string_view::npos) return {};
  std::string_view text = cell.substr(ticks, end - ticks);
  // A fence of two or more backticks is padded with a blank on each side so that the text may
  // itself begin or end with a backtick. One blank goes from each end, and only if both are there:
  // " a `b` " becomes "a `b`".
  if (ticks > 1 && text.starts_with(' ') && text.ends_with(' ')) text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The first column of every row of the tables under "## Troubleshooting".
std::vector<std::string> readmeTableMessages() {
  // Rows are kept in the order of the file, repeats included. A row whose span cannot be read adds
  // an empty string, which no case shows, so the coverage test fails instead of losing the row.
  std::vector<std::string> messages;
  bool inSection = false;
  for (const std::string& line : SplitLines(ReadSourceFile("README.md"))) {
    // Each second-level heading sets the flag anew, so the section ends at the next one. A "### "
    // heading does not start with "## " and leaves the flag alone, so tables under subheadings
    // count too.
    if (line.starts_with("## ")) inSection = line == "## Troubleshooting";
    // The backtick after the bar tells message rows from the column titles and the dashed rule
    // below them. Dropping the two characters "| " leaves a cell that begins with its fence, as
    // leadingCodeSpan() needs.
    if (inSection && line.starts_with("| `"))
      messages.push_back(leadingCodeSpan(std::string_view(line).substr(2)));
  }
  return messages;
}

// The section as running text, so that a message broken over several lines of the manual can be
// found with one plain search.
std::string manualDiagnostics() { return FlowedText(ManualLines("DIAGNOSTICS")); }

// --- Peers that are no MySQL server ------------------------------------------------------------

// Accepts every connection on loopback, writes `banner` (possibly nothing) and then stays silent
// until the test ends, as an SSH server or a hung service would.
class SilentPeer {
 public:
  // The banner is fixed before the thread exists and not changed afterwards, so serve() can read
  // it without a lock.
  explicit SilentPeer(std::string banner) : banner_(std::move(banner)) {
    // The thread starts in the constructor's body, when listener_ and banner_ are already built,
    // because serve() uses both from its first moment.
    thread_ = std::thread([this] { serve(); });
  }
  // Stop comes before join: serve() leaves its loop only once the listener is stopped, so joining
  // first would wait for ever. Without the join, destroying a running std::thread would end the
  // whole test program.
  ~SilentPeer() {
    listener_.Stop();
    thread_.join();
  }
  std::string address() const { return listener_.address(); }

 private:
  void serve() {
    // Keeps the accepted connections open until the loop ends. The silent cases need a read that
    // runs into its time limit; a connection closed here would give the client an end of file
    // instead.
    std::vector<Fd> held;
    while (!listener_.stopped()) {
      Fd client = listener_.Accept(-1ms);
      // No client came, which is also how a stop shows itself; the loop condition then decides
      // whether to go on.
      if (client.get() < 0) continue;
      if (!banner_.empty()) {
        ssize_t ignored = ::write(client.get(), banner_.data(), banner_.size());  // the peer may be gone
        (void)ignored;
      }
      held.push_back(std::move(client));
    }
  }

  LoopbackListener listener_;
  std::string banner_;
  std::thread thread_;
};

// --- How each message is made ------------------------------------------------------------------

ProgramResult runWith(const std::string& configJson, RunOptions options = {}) {
  // A fresh directory for each run, so no config.json is left over from another case.
  std::string dir = MakeTempDir();
  WriteConfig(dir, configJson);
  // Certificate settings of the machine that runs the tests must not decide which CAs the program
  // trusts. The names are added to what the caller already unsets. Cases that name a CA in
  // options.environment pass through here too, so they rely on an environment entry winning over
  // an unset one.
  options.unset.insert(options.unset.end(), {"SSL_CERT_FILE", "SSL_CERT_DIR"});
  return RunCardroll(dir, options);
}

// Members without the braces, to be joined to others by overSocket() and overTcp(). The fixture
// account native_user needs AllowNativePasswords, so cases about a refused method write their own
// members instead.
const std::string kNative = R"("User":"native_user","Passwd":"native-secret","AllowNativePasswords":true)";

// The members follow a comma, so they must not be empty: the result would be the trailing comma
// that configCases() shows to be an error. Nothing is escaped, so a value with a quote or
// backslash must come escaped already.
std::string overSocket(const std::string& members) {
  return R"({"Net":"unix","Addr":")" + MariaDb().socket + R"(",)" + members + "}";
}

// Takes HOST:PORT as one text and has the same rule as overSocket(): at least one member, already
// valid JSON.
std::string overTcp(const std::string& address, const std::string& members) {
  return R"({"Net":"tcp","Addr":")" + address + R"(",)" + members + "}";
}

// A native-password login to the fixture over its socket, with more members.
ProgramResult runNative(const std::string& database, const std::string& extra = "") {
  // The extra members must bring their own leading comma, as in ,"ParseTime":true, because they
  // are put straight after the closing quote of DBName.
  return runWith(overSocket(kNative + R"(,"DBName":")" + database + "\"" + extra));
}

// Runs the program against a scripted server of its own, so a script may break the protocol
// without disturbing other tests. The server is a local that outlives the run: the result is
// complete before it is destroyed. Extra members need a leading comma here too.
ProgramResult runAgainst(ServerScript script, const std::string& extra = "") {
  auto server = TestServer::Start(std::move(script));
  return runWith(
      overTcp(server->address(),
              R"("User":"cards","Passwd":"secret","DBName":"cards","AllowNativePasswords":true)" + extra));
}

// Both limits are in nanoseconds: 5 s to connect and 0.3 s to wait for a read. The short read
// limit is what ends a run against a peer that says nothing; the long connect limit keeps the dial
// itself from being the failure.
ProgramResult runAgainstPeer(const std::string& banner) {
  SilentPeer peer(banner);
  return runWith(overTcp(peer.address(), kNative + R"(,"Timeout":5000000000,"ReadTimeout":300000000)"));
}

// As root every file is readable: the program then runs as nobody, in a directory nobody may enter.
ProgramResult runWithUnreadableConfig() {
  std::string dir = MakeTempDir();
  WriteConfig(dir, "{}");
  std::string config = dir + "/config.json";
  // Mode 0 shuts out even the owner of the file, so this is enough for a test run by an ordinary
  // user. Root passes over file modes, hence the second way below.
  EXPECT_EQ(::chmod(config.c_str(), 0), 0);
  if (::geteuid() != 0) return RunCardroll(dir);
  // The other user must be able to enter the directory. Otherwise the refusal could come from the
  // directory and not from the mode of config.json, and the case would pass for the wrong reason.
  EXPECT_EQ(::chmod(dir.c_str(), 0755), 0);
  RunOptions options;
  options.workingDirectory = dir;
  // The user, the group and the supplementary groups are all given up, so none of root's rights
  // reach the program. setpriv starts the binary after the change, so the path to the binary must
  // be open to that user as well.
  return RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CardrollBinary()},
                    options);
}

// Takes a port from a real listener and closes it again. The address is then well formed and local
// but has nobody behind it, so a dial is refused at once instead of waiting for a time limit.
std::string closedLoopbackAddress() {
  LoopbackListener listener;
  std::string address = listener.address();
  listener.Close();
  return address;
}

// One row of the tables and the way to provoke it. The run is stored as a function, so building
// the list starts no program and no server; the coverage test builds the whole list just to read
// the shown texts.
struct TroubleCase {
  const char* name;
  std::string shown;  // as the README's table and the manual show it
  std::function<ProgramResult()> run;
};

// GoogleTest finds this by the type of its argument and prints the case's name in reports, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

// Faults in config.json itself, found while it is opened, read or parsed, so no case here needs a
// server. Where the shown text has LINE:COLUMN the test checks the wording and not the position;
// only the byte order mark, which can stand nowhere but at the start, is shown with its real 1:1.
std::vector<TroubleCase> configCases() {
  return {
      {"no config.json", "open config.json: no such file or directory",
       [] { return RunCardroll(MakeTempDir()); }},
      {"unreadable config.json", "open config.json: permission denied", runWithUnreadableConfig},
      {"config.json a directory", "read config.json: is a directory",
       [] {
         std::string dir = MakeTempDir();
         // On Linux a directory can be opened for reading and only the read fails, which is why
         // this message starts with "read" while the two before it start with "open".
         EXPECT_EQ(::mkdir((dir + "/config.json").c_str(), 0755), 0);
         return RunCardroll(dir);
       }},
      {"byte order mark",
       "config.json:1:1: the file begins with a byte order mark (bytes EF BB BF); save it as UTF-8 without "
       "one",
       [] { return runWith("\xEF\xBB\xBF{}"); }},
      {"trailing comma", "config.json:LINE:COLUMN: trailing comma before '}'",
       [] { return runWith("{\n  \"User\": \"reader\",\n}\n"); }},
      {"missing comma", "config.json:LINE:COLUMN: missing ',' between two members",
       [] { return runWith("{\n  \"User\": \"reader\"\n  \"DBName\": \"cards\"\n}\n"); }},
      {"comment",
       "config.json:LINE:COLUMN: expected a member name in double quotes or '}', found '/' (JSON has no "
       "comments)",
       [] { return runWith("{\n  // the reader\n  \"User\": \"reader\"\n}\n"); }},
      {"single quotes",
       "config.json:LINE:COLUMN: expected a member name in double quotes or '}', found \"'\" (strings take "
       "double "
       "quotes)",
       [] { return runWith("{'User': 'reader'}"); }},
      {"typographic quotes",
       "config.json:LINE:COLUMN: expected a value after ':', found U+201C (a typographic quote; strings take "
       "plain "
       "double quotes)",
       [] { return runWith("{\"User\": \xE2\x80\x9Creader\xE2\x80\x9D}"); }},
      {"capital True",
       "config.json:LINE:COLUMN: expected a value after ':', found 'T' (text takes double quotes; true, "
       "false and null "
       "are lower case)",
       [] { return runWith(R"({"AllowNativePasswords": True})"); }},
      {"unclosed string",
       "config.json:LINE:COLUMN: missing closing quote: the string runs to the end of the line",
       [] { return runWith("{\n  \"User\": \"reader,\n  \"DBName\": \"cards\"\n}\n"); }},
      {"file ends early", "config.json:LINE:COLUMN: unexpected end of file, expected TEXT",
       [] { return runWith("{\n  \"User\": \"reader\",\n"); }},
      {"duration as text",
       "config.json:LINE:COLUMN: type mismatch: a string cannot be stored in DatabaseConfig.Timeout, which "
       "holds a "
       "duration (int64 nanoseconds)",
       [] { return runWith(R"({"Timeout": "5s"})"); }},
      {"duration with exponent",
       "config.json:LINE:COLUMN: type mismatch: the number VALUE cannot be stored in DatabaseConfig.NAME, "
       "which holds "
       "a duration (int64 nanoseconds)",
       [] { return runWith(R"({"ReadTimeout": 3e10})"); }},
      {"boolean as text",
       "config.json:LINE:COLUMN: type mismatch: a string cannot be stored in DatabaseConfig.NAME, which "
       "holds a "
       "boolean",
       [] { return runWith(R"({"AllowNativePasswords": "true"})"); }},
  };
}

// Files that are valid JSON but hold a value that is refused. Durations in Params are text with a
// unit, so "5" fails here, while the Timeout member takes a plain number and refuses "5s" in
// configCases(). The messages about an unescaped value and a missing brace come from values that
// hold a separator of the DSN syntax: the slash in utf8mb4/bin and the open parenthesis in
// tcp(127.0.0.1.
std::vector<TroubleCase> openingCases() {
  return {
      {"TLS mode required", "invalid value / unknown config name: VALUE",
       [] { return runWith(R"({"TLSConfig": "required"})"); }},
      {"parameter not a boolean", "invalid bool value: VALUE",
       [] { return runWith(R"({"Params": {"parseTime": "yes"}})"); }},
      {"parameter duration without unit", "invalid duration \"VALUE\": TEXT",
       [] { return runWith(R"({"Params": {"timeout": "5"}})"); }},
      {"parameter packet limit not a number",
       "invalid maxAllowedPacket value \"VALUE\": not a signed 64-bit integer",
       [] { return runWith(R"({"Params": {"maxAllowedPacket": "64M"}})"); }},
      {"parameter time truncation", "invalid timeTruncate value: VALUE, error: TEXT",
       [] { return runWith(R"({"Params": {"timeTruncate": "later"}})"); }},
      {"parameter unknown zone", "unknown time zone NAME",
       [] { return runWith(R"({"Params": {"loc": "Mars/Olympus_Mons"}})"); }},
      {"server key name", "invalid value / unknown server pub key name: VALUE",
       [] { return runWith(R"({"ServerPubKey": "server.pem"})"); }},
      {"strict", "strict mode has been removed. See README.md#strict-mode",
       [] { return runWith(R"({"Params": {"strict": "true"}})"); }},
      {"compress", "compression not implemented yet",
       [] { return runWith(R"({"Params": {"compress": "true"}})"); }},
      {"unsafe collation", "invalid DSN: interpolateParams can not be used with unsafe collations",
       [] { return runWith(R"({"Collation": "gbk_chinese_ci", "InterpolateParams": true})"); }},
      {"tcp4 without address", "default addr for network 'NAME' unknown",
       [] { return runWith(R"({"Net": "tcp4"})"); }},
      {"slash in collation", "invalid DSN: did you forget to escape a param value?",
       [] { return runWith(R"({"Net": "tcp", "Addr": "127.0.0.1:1", "Collation": "utf8mb4/bin"})"); }},
      {"parenthesis in network", "invalid DSN: network address not terminated (missing closing brace)",
       [] { return runWith(R"({"Net": "tcp(127.0.0.1"})"); }},
  };
}

// Failures from the dial to the end of the TLS handshake, and an unknown collation. "timeout in
// seconds" writes 5 where the unit is nanoseconds, so even a dial to the running fixture is too
// late. The silent port has two cases because one run prints two messages, a diagnostic and the
// fatal report, and each has its own row.
std::vector<TroubleCase> connectCases() {
  return {
      {"nothing listening", "dial tcp HOST:PORT: connect: connection refused",
       [] { return runWith(overTcp(closedLoopbackAddress(), kNative)); }},
      {"timeout in seconds", "dial tcp HOST:PORT: i/o timeout",
       [] { return runWith(overTcp(MariaDb().tcpAddress(), kNative + R"(,"Timeout":5)")); }},
      {"unknown host", "dial tcp: lookup HOST: no such host",
       [] { return runWith(overTcp("nohost.invalid:3306", kNative)); }},
      {"no socket file", "dial unix PATH: connect: no such file or directory",
       [] { return runWith(R"({"Net":"unix","Addr":")" + MakeTempDir() + R"(/mysql.sock"})"); }},
      {"network in capitals", "dial TCP: unknown network TCP",
       [] { return runWith(R"({"Net":"TCP","Addr":"127.0.0.1:3306"})"); }},
      {"tcp4 without port", "dial tcp4 ADDR: address ADDR: missing port in address",
       [] { return runWith(R"({"Net":"tcp4","Addr":"127.0.0.1"})"); }},
      {"port out of range", "dial tcp ADDR: address ADDR: invalid port",
       [] { return runWith(R"({"Net":"tcp","Addr":"127.0.0.1:99999"})"); }},
      {"a port that speaks SSH", "commands out of sync. Did you run multiple statements at once?",
       [] { return runAgainstPeer("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n"); }},
      {"a silent port: diagnostic", "[mysql] DATE TIME FILE:LINE: read tcp LOCAL->HOST:PORT: i/o timeout",
       [] { return runAgainstPeer(""); }},
      {"a silent port: report", "driver: bad connection", [] { return runAgainstPeer(""); }},
      {"closed before the greeting", "[mysql] DATE TIME FILE:LINE: unexpected EOF",
       [] {
         // Closes each connection and not just the first, so a further attempt by the program
         // would not get through either.
         ServerScript script;
         script.greeting.closeAtOnce = Connections::All();
         return runAgainst(script);
       }},
      {"greeting longer than a frame", "[mysql] DATE TIME FILE:LINE: packet from the server larger than TEXT",
       [] {
         ServerScript script;
         script.greeting.beyondOneFrame = true;
         return runAgainst(script);
       }},
      {"connection cut while the rows arrive", "invalid connection",
       [] {
         // The cut comes after 10 of 20 rows, in the middle of the result. The test still wants an
         // empty stdout, so the names that did arrive must not be printed before the failure is
         // known.
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(20));
         script.cardQuery.dropAfterRows = 10;
         return runAgainst(script);
       }},
      {"protocol version 9", "unsupported protocol version NUMBER. Version 10 or higher is required",
       [] {
         // The highest version below the 10 that the message asks for.
         ServerScript script;
         script.greeting.protocolVersion = 9;
         return runAgainst(script);
       }},
      {"no 4.1 protocol", "MySQL server does not support required protocol 41+",
       [] {
         ServerScript script;
         // 0x200 is the protocol's flag for the 4.1 protocol. Only this bit is cleared from the
         // default capabilities, so nothing else in the greeting can be the reason for the
         // refusal.
         script.greeting.capabilities = DefaultServerCapabilities(false) & ~uint32_t{0x200};
         return runAgainst(script);
       }},
      {"undecodable greeting", "malformed packet",
       [] {
         // One frame: a three-byte length of 3, sequence number 0, then version 10 and a server
         // version "AB" without its closing zero byte. The size 7 is given because the text holds
         // zero bytes and would otherwise end at the first. The literal is split because "\x0aAB"
         // would be read as a single hex escape.
         return runAgainstPeer(
             std::string("\x03\x00\x00\x00\x0a"
                         "AB",
                         7));
       }},
      {"TLS without server support", "TLS requested but server does not support TLS",
       [] { return runAgainst(ServerScript{}, R"(,"TLSConfig":"true")"); }},
      {"closed during the TLS handshake", "tls: unexpected EOF during handshake",
       [] {
         ServerScript script;
         // The server has to offer TLS for the client to reach the handshake; without this the run
         // would end with the message of the case before. With skip-verify the certificate plays
         // no part.
         script.tls = true;
         script.faults = {Fault{Fault::Kind::AfterClientPacket, 1, Connections::All()}};
         return runAgainst(script, R"(,"TLSConfig":"skip-verify")");
       }},
      {"private CA not trusted",
       "tls: certificate verify failed: self-signed certificate in certificate chain",
       [] {
         // The same address is accepted in the example tests when SSL_CERT_FILE names the
         // fixture's CA. runWith() unsets that variable, so the missing trust is the only thing
         // wrong here.
         return runWith(
             overTcp(MariaDb().localhostAddress(), kNative + R"(,"DBName":"cards","TLSConfig":"true")"));
       }},
      {"IP address not in the certificate", "tls: certificate verify failed: IP address mismatch",
       [] {
         RunOptions options;
         // The CA is trusted this time, so the chain is good and the check gets as far as the
         // name. The server is dialled by its IP address, which its certificate does not list.
         options.environment = {"SSL_CERT_FILE=" + MariaDb().caFile};
         return runWith(overTcp(MariaDb().tcpAddress(), kNative + R"(,"DBName":"cards","TLSConfig":"true")"),
                        options);
       }},
      {"host name not in the certificate", "tls: certificate verify failed: hostname mismatch",
       [] {
         ServerScript script;
         script.tls = true;
         script.tlsForOtherHost = true;
         // Not runAgainst(), which dials the server's own address and names no CA. This case has
         // to dial "localhost", so that a host name and not an IP address is checked, and has to
         // trust the test server's CA, so that the name is all that is wrong.
         auto server = TestServer::Start(script);
         RunOptions options;
         options.environment = {"SSL_CERT_FILE=" + TestServer::CaCertificatePath()};
         return runWith(overTcp("localhost:" + std::to_string(server->port()),
                                R"("User":"cards","Passwd":"secret","DBName":"cards","TLSConfig":"true")"),
                        options);
       }},
      {"verified TLS over the socket", "tls: no server name to verify the certificate against",
       [] { return runNative("cards", R"(,"TLSConfig":"true")"); }},
      {"unknown collation", "unknown collation: \"NAME\"",
       [] { return runNative("cards", R"(,"Collation":"utf8mb4_nonsense_ci")"); }},
  };
}

std::vector<TroubleCase> loginCases() {
  // Leaves out AllowNativePasswords, which is the point of the two cases below. They capture it by
  // value because they run long after this function has returned, when a reference would dangle.
  const std::string nativeRefused = R"("User":"ed_user","Passwd":"ed-secret","DBName":"cards")";
  return {
      {"native passwords not permitted: fallback",
       "[mysql] DATE TIME FILE:LINE: could not use requested auth plugin 'mysql_native_password': this user "
       "requires "
       "mysql native password authentication",
       [=] { return runWith(overSocket(nativeRefused)); }},
      {"native passwords not permitted: report", "this user requires mysql native password authentication",
       [=] { return runWith(overSocket(nativeRefused)); }},
      {"old password",
       "this user requires old password authentication. If you still want to use it, please add "
       "'allowOldPasswords=1' to your DSN. See also README.md#old-passwords",
       [] {
         // AllowNativePasswords is on so that the native method's own refusal cannot come first.
         return runWith(overSocket(R"("User":"old_user","Passwd":"old-secret","AllowNativePasswords":true)"));
       }},
      {"clear text password",
       "this user requires clear text authentication. If you still want to use it, please add "
       "'allowCleartextPasswords=1' to your DSN",
       [] {
         // The account asks for the clear text method and the members from runAgainst() do not
         // permit it, so the program must stop before it sends the password.
         ServerScript script;
         script.account.method = "mysql_clear_password";
         return runAgainst(script);
       }},
      {"unknown method: diagnostic", "[mysql] DATE TIME FILE:LINE: unknown auth plugin:NAME",
       [] {
         ServerScript script;
         // Greeting and account name the same unknown method, so the client is not offered one it
         // knows on the way. The next case repeats the script because the diagnostic and the
         // report are two rows.
         script.greeting.authMethod = "auth_gssapi_client";
         script.account.method = "auth_gssapi_client";
         return runAgainst(script);
       }},
      {"unknown method: report", "this authentication plugin is not supported",
       [] {
         ServerScript script;
         script.greeting.authMethod = "auth_gssapi_client";
         script.account.method = "auth_gssapi_client";
         return runAgainst(script);
       }},
      {"public key answer without its header",
       "unexpected resp from server for caching_sha2_password, perform full authentication",
       [] {
         ServerScript script;
         // With a cached password caching_sha2_password takes its short way and no key is needed.
         // Only the full authentication over a connection without TLS asks the server for its
         // public key, and the answer to that is what this case spoils.
         script.account.cached = false;
         script.account.keyAnswer = KeyAnswer::NotStartingWith01;
         return runAgainst(script);
       }},
      {"public key answer without a key", "no pem data found, data: TEXT",
       [] {
         ServerScript script;
         // Again the full authentication, as otherwise the key answer would not be used.
         script.account.cached = false;
         script.account.keyAnswer = KeyAnswer::NoPem;
         return runAgainst(script);
       }},
      {"error in place of the greeting", "Error NUMBER: TEXT",
       [] {
         ServerScript script;
         // The SQL state is empty, so the message has no parentheses: "Error 1040: ..." and not
         // "Error 1040 (STATE): ...". That is why the tables have a row for each form.
         script.greeting.error = ErrPacket{1040, "", "Too many connections"};
         return runAgainst(script);
       }},
      {"packet limit not answered", "invalid answer to SELECT @@max_allowed_packet: REASON",
       [] {
         ServerScript script;
         // The query is answered with a result that has no row, so there is no value to take the
         // limit from.
         script.maxPacket.rows = std::vector<Row>{};
         return runAgainst(script);
       }},
      {"wrong password", "Error 1045 (28000): Access denied for user 'USER'@'HOST' (using password: YES)",
       [] {
         return runWith(
             overSocket(R"("User":"native_user","Passwd":"wrong-one","AllowNativePasswords":true)"));
       }},
      {"Password instead of Passwd",
       "Error 1045 (28000): Access denied for user 'USER'@'HOST' (using password: NO)",
       [] {
         // "Password" is no member the program knows. It is passed over without a message, the
         // login goes out with no password, and the server's "using password: NO" is the only
         // hint.
         return runWith(
             overSocket(R"("User":"native_user","Password":"native-secret","AllowNativePasswords":true)"));
       }},
      {"user_name instead of User",
       "Error 1045 (28000): Access denied for user ''@'HOST' (using password: NO)",
       [] {
         // The same with the user: the name stays empty. The shown text has '' and not 'USER'
         // because a placeholder does not match empty text, so this needs a row of its own.
         return runWith(
             overSocket(R"("user_name":"native_user","Passwd":"native-secret","AllowNativePasswords":true)"));
       }},
      {"TCP refused without TLS",
       "Error 3159 (STATE): Connections using insecure transport are prohibited while "
       "--require_secure_transport=ON.",
       [] {
         // The shared server's setting cannot change under the other tests; the modern tests see
         // the real servers send it.
         ServerScript script;
         script.account.loginError = ErrPacket{
             3159, "HY000",
             "Connections using insecure transport are prohibited while --require_secure_transport=ON."};
         return runAgainst(script);
       }},
      {"database without rights", "Error 1044 (42000): Access denied for user 'USER'@'HOST' to database 'DB'",
       [] { return runNative("mysql"); }},
      {"unknown database", "Error 1049 (42000): Unknown database 'DB'",
       [] { return runNative("cards_missing"); }},
  };
}

// Failures once the login has succeeded: choosing the database, setting session variables, sending
// the query and reading its result. A session value goes into the statement as written, so text
// needs SQL quotes inside the JSON string: "'+00:00'" is accepted, while "+00:00" is a syntax
// error. "Database" is passed over like "Password" above, which leaves no database selected.
std::vector<TroubleCase> queryCases() {
  return {
      {"Database instead of DBName", "Error 1046 (3D000): No database selected",
       [] { return runWith(overSocket(kNative + R"(,"Database":"cards")")); }},
      {"database without the table", "Error 1146 (42S02): Table 'DB.CardPrinting' doesn't exist",
       [] { return runNative("cards_tableless"); }},
      {"table without Name", "Error 1054 (42S22): Unknown column 'Name' in 'TEXT'",
       [] { return runNative("cards_nameless"); }},
      {"table not readable", "Error 1142 (42000): SELECT command denied to user 'USER'@'HOST' for table ...",
       [] {
         return runWith(overSocket(
             R"("User":"narrow_user","Passwd":"narrow-secret","AllowNativePasswords":true,"DBName":"cards_narrow")"));
       }},
      {"misspelt session variable", "Error 1193 (HY000): Unknown system variable 'NAME'",
       [] { return runNative("cards", R"(,"Params":{"tme_zone":"'+00:00'"})"); }},
      {"session value without quotes",
       "Error 1064 (42000): You have an error in your SQL syntax; ... near 'TEXT' at line 1",
       [] { return runNative("cards", R"(,"Params":{"time_zone":"+00:00"})"); }},
      {"named zone without zone tables", "Error 1298 (HY000): Unknown or incorrect time zone: 'NAME'",
       [] { return runNative("cards", R"(,"Params":{"time_zone":"'Europe/Berlin'"})"); }},
      {"any server error", "Error NUMBER (STATE): TEXT", [] { return runNative("cards_missing"); }},
      {"packet limit below the query",
       "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`",
       [] { return runNative("cards", R"(,"MaxAllowedPacket":10)"); }},
      {"NULL name",
       "sql: Scan error on column index 0, name \"Name\": converting NULL to string is unsupported",
       [] { return runNative("cards_null"); }},
      {"result head that does not add up",
       "column count mismatch: the result announced NUMBER columns and described NUMBER",
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(2));
         // The head announces 2 columns while the result still describes only its Name column.
         script.cardQuery.result.announcedColumnCount = 2;
         return runAgainst(script);
       }},
      {"two columns", "sql: expected NUMBER destination arguments in Scan, not 1",
       [] {
         ServerScript script;
         Column id;
         id.name = id.orgName = "id";
         // Unlike the case before, head and rows agree on two columns. The result is well formed,
         // and the failure is left to the scan, which has a single destination.
         script.cardQuery.result.columns = {Column{}, id};
         script.cardQuery.result.rows = {Row{std::string("Island"), std::string("1")}};
         return runAgainst(script);
       }},
      {"unreadable number", "converting \"TEXT\" to NAME: REASON",
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult({std::string("12x")});
         // Values travel as text in this protocol, and the column's type tells the client how to
         // read them. Declared as a number, "12x" can no longer be passed on as it stands.
         script.cardQuery.result.columns[0].type = 0x03;  // LONG
         return runAgainst(script);
       }},
      {"date that is no time", "parsing time \"TEXT\" as NAME: REASON",
       [] {
         ServerScript script;
         // The value has the right shape but names a day that does not exist, so it gets as far as
         // the calendar check. ParseTime is what makes the client turn the column into a time at
         // all.
         script.cardQuery.result = NameResult({std::string("2024-02-30 10:00:00")});
         script.cardQuery.result.columns[0].type = 0x0C;  // DATETIME
         return runAgainst(script, R"(,"ParseTime":true)");
       }},
      {"packet out of turn", "commands out of sync. You can't run this command now",
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(5));
         script.cardQuery.wrongSequenceAtRow = 2;
         // The packet's number is one behind the expected one. A number that is ahead gives the
         // other "out of sync" message: in the SSH banner of connectCases() the fourth byte, where
         // a frame has its number, is '-', which is 45 where 0 is due.
         script.cardQuery.sequenceOffset = -1;
         return runAgainst(script);
       }},
      {"local file asked for", "local file 'NAME' is not registered",
       [] {
         ServerScript script;
         // The server answers the card query by asking for a file of the client's. The program
         // must refuse by name any file that was not registered.
         script.cardQuery.localFile = "/etc/passwd";
         return runAgainst(script);
       }},
      {"full disk", "write standard output: no space left on device",
       [] {
         RunOptions options;
         // Each write to /dev/full fails for lack of space, so the listing arrives whole from the
         // server and is lost only on the way out.
         options.stdoutStream = Stream::File("/dev/full");
         return runWith(overSocket(kNative + R"(,"DBName":"cards")"), options);
       }},
      {"idle connection closed by the server",
       "[mysql] DATE TIME FILE:LINE: closing bad idle connection: REASON",
       [] {
         ServerScript script;
         script.cardQuery.result = NameResult(NumberedNames(3));
         // Only the first connection is closed, after its ping. The program can go on with a new
         // one, so this run need not fail; the test therefore checks neither exit status nor
         // stdout for diagnostics.
         script.closeAfterPing = Connections::Only({0});
         return runAgainst(script, R"(,"CheckConnLiveness":true)");
       }},
  };
}

std::vector<TroubleCase> troubleCases() {
  std::vector<TroubleCase> cases;
  // A new group has to be named here: its cases would otherwise neither run nor count for the
  // coverage test.
  for (auto group : {configCases, openingCases, connectCases, loginCases, queryCases}) {
    // The vector that group() returns lives until the loop ends and belongs to nobody else, so its
    // cases can be moved out.
    for (TroubleCase& c : group()) cases.push_back(std::move(c));
  }
  return cases;
}

// Diagnostics carry their time stamp after this prefix, a fatal report before its message. The
// test uses the difference twice: to build the line it expects and to decide whether the run must
// have failed.
bool isDiagnostic(const std::string& shown) { return shown.starts_with("[mysql] "); }

class TroubleshootingTest : public ::testing::TestWithParam<TroubleCase> {};

// Checks one message in three places: as a whole row of README.md, as running text in the manual
// and as a whole line of stderr. The checks do not stop the test, so one run reports every place
// that is wrong.
TEST_P(TroubleshootingTest, TheBinaryPrintsItAndBothDocumentsShowIt) {
  const TroubleCase& c = GetParam();
  std::vector<std::string> rows = readmeTableMessages();
  EXPECT_NE(std::find(rows.begin(), rows.end(), c.shown), rows.end())
      << "README.md has no row for: " << c.shown;
  // The message goes through the same function as the manual, so that both sides have the same
  // spacing before the search. The last blank must go because the manual may continue with
  // something else.
  std::string flowedShown = FlowedText({c.shown});
  flowedShown.pop_back();  // the blank after the last word
  EXPECT_NE(manualDiagnostics().find(flowedShown), std::string::npos) << "DIAGNOSTICS lacks: " << c.shown;

  ProgramResult result = c.run();
  // Skips only if the program did look up nohost.invalid and got an error other than "no such
  // host", as with a machine whose resolver cannot be reached. A run that fails in another way
  // still counts as a failure.
  if (c.shown.starts_with("dial tcp: lookup") &&
      result.err.find(": lookup nohost.invalid: ") != std::string::npos &&
      result.err.find("no such host") == std::string::npos) {
    GTEST_SKIP() << "this machine's resolver answers otherwise: " << result.err;
  }
  // A fatal report is the time stamp, a blank and the message; a diagnostic line stands as shown.
  std::string line = isDiagnostic(c.shown) ? c.shown : "DATE TIME " + c.shown;
  // Any one line may match, since a run can print diagnostics before its fatal report. Each line
  // is compared whole, so extra text around the message is a mismatch.
  bool printed = false;
  for (const std::string& printedLine : SplitLines(result.err))
    printed |= MatchesShownText(printedLine, line);
  EXPECT_TRUE(printed) << "wanted: " << line << "\nstderr (" << result.Describe() << "):\n" << result.err;
  // A fatal report means exit status 1 and nothing on stdout, not even part of the listing.
  if (!isDiagnostic(c.shown)) {
    EXPECT_TRUE(result.ExitedWith(1)) << result.Describe();
    EXPECT_EQ(result.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, TroubleshootingTest, ::testing::ValuesIn(troubleCases()), NameAfterCase());

// The other direction of the check above: that one starts from the cases and finds their rows,
// this one starts from the rows. No case is run here.
TEST(TroubleshootingCoverageTest, EveryRowOfTheTablesHasACase) {
  std::set<std::string> covered;
  for (const TroubleCase& c : troubleCases()) covered.insert(c.shown);
  std::vector<std::string> rows = readmeTableMessages();
  // If the heading were renamed, no row would be found and the loop below would pass without
  // checking anything. The lower bound turns that into a failure.
  EXPECT_GT(rows.size(), 50u) << "the tables under ## Troubleshooting were not found";
  for (const std::string& row : rows) {
    EXPECT_TRUE(covered.contains(row)) << "README.md shows a message no case checks: " << row;
  }
}

// The placeholders stand for text, and only where the tables put them.
TEST(ShownTextTest, PlaceholdersMatchTheTextThatVaries) {
  // Local to this test, where it hides the Row of the scripted server's results.
  struct Row {
    const char* printed;
    const char* shown;
    bool matches;
  };
  // Rows that match stand beside near misses. A missing time stamp or a missing ":31" after the
  // file name must not match, nor must '' for 'USER' or 'TEXT', since a placeholder needs at least
  // one character. "Error 1045 (28000): denied" does not fit "Error NUMBER: TEXT", because the
  // colon must follow the number at once. "TCP" and "MySQL" show that capitals which are no
  // placeholder are compared as they stand.
  for (const Row& row : {
           Row{"2026/01/02 03:04:05 dial tcp 10.0.0.1:3306: i/o timeout",
               "DATE TIME dial tcp HOST:PORT: i/o timeout", true},
           Row{"dial tcp 10.0.0.1:3306: i/o timeout", "DATE TIME dial tcp HOST:PORT: i/o timeout", false},
           Row{"[mysql] 2026/01/02 03:04:05 pool.cpp:31: closing", "[mysql] DATE TIME FILE:LINE: closing",
               true},
           Row{"[mysql] 2026/01/02 03:04:05 pool.cpp: closing", "[mysql] DATE TIME FILE:LINE: closing",
               false},
           Row{"Error 1045 (28000): denied for ''@'h'", "Error 1045 (28000): denied for 'USER'@'HOST'",
               false},
           Row{"Error 1045 (28000): denied for 'u'@'h'", "Error 1045 (28000): denied for 'USER'@'HOST'",
               true},
           Row{"dial TCP: unknown network TCP", "dial TCP: unknown network TCP", true},
           Row{"MySQL server", "MySQL server", true},
           Row{"a long text, then near ':00' at line 1", "a ... near 'TEXT' at line 1", true},
           Row{"a near '' at line 1", "a ... near 'TEXT' at line 1", false},
           Row{"Error 1045 (28000): denied", "Error NUMBER: TEXT", false},
           Row{"Error 1040: too many", "Error NUMBER: TEXT", true},
       }) {
    EXPECT_EQ(MatchesShownText(row.printed, row.shown), row.matches) << row.printed << "\n" << row.shown;
  }
}

}  // namespace
}  // namespace cardroll::testing
