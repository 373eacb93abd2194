// The program as a whole connecting from config.json: the head keys as they reach the server,
// the login refusals, TLS against the system's roots, and an unknown network (the default address
// is dialled in private_network/default_address_test.cpp, inside a network namespace of its own).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

// Compared byte for byte with the program's stdout, so order, repeated names, the empty line and
// the tab all count. In a C++ literal a hex escape runs on for as long as hex digits follow: a new
// name with a letter from a to f, or a digit, right after an escaped byte needs the literal split
// there.
const std::string kCardNames =
    "Lightning Bolt\nCounterspell\nLlanowar Elves\nLightning Bolt\n\n\xC3\x86ther Vial\nLim-D\xC3\xBBl's "
    "Vault\n"
    "J\xC3\xB6tun Grunt\nBlack\tLotus\nTime\nWalk\nSerra Angel\nCounterspell\nBirds of Paradise\nDark "
    "Ritual\n";

// One line expected on stderr: a fatal report or a client diagnostic line, and its message,
// whole or (for the texts of the system and the TLS layer) a part of it.
struct ErrLine {
  // Decides which prefix messageOf demands of the line: true asks for "[mysql] ", the stamp and a
  // source position, false for the stamp alone.
  bool diagnostic = false;
  std::string message;
  bool whole = true;
};

// These three fill ErrLine by position (diagnostic, message, whole), so reordering its members
// would swap the two flags without a compile error.
ErrLine Fatal(std::string message) { return {false, std::move(message), true}; }
ErrLine FatalContaining(std::string part) { return {false, std::move(part), false}; }
ErrLine Diagnostic(std::string message) { return {true, std::move(message), true}; }

// Checks shape only: each 9 in the layout stands for any digit and every other character must
// match itself. "2024/99/99 99:99:99 x" passes, "2024-01-01 00:00:00 x" fails at index 4. Text
// after the first 20 characters is not looked at.
bool isStamp(std::string_view text) {
  static constexpr std::string_view kLayout = "9999/99/99 99:99:99 ";
  // Must come before the loop, since string_view's operator[] does no bounds check.
  if (text.size() < kLayout.size()) return false;
  for (size_t i = 0; i < kLayout.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kLayout[i] == '9' ? !digit : text[i] != kLayout[i]) return false;
  }
  return true;
}

// The message of a stderr line, after the time stamp (and the "[mysql] " and source position of
// a diagnostic line); nullopt when the line is not of the expected kind.
std::optional<std::string> messageOf(std::string_view line, bool diagnostic) {
  if (diagnostic) {
    // substr cuts itself to the length of a shorter line, so this comparison also guards the
    // remove_prefix below, which needs at least 8 characters.
    if (line.substr(0, 8) != "[mysql] ") return std::nullopt;
    line.remove_prefix(8);
  }
  if (!isStamp(line)) return std::nullopt;
  // 20 is the length of kLayout in isStamp, its closing blank included; the two must change
  // together.
  line.remove_prefix(20);
  if (diagnostic) {
    size_t colon = line.find(": ");
    // The first ": " must end a source position, which holds a colon of its own. In "conn.cpp:42:
    // busy" it is found at index 11, "conn.cpp:42" before it has a colon, and "busy" remains;
    // "could not: busy" gives nullopt. Any later ": " stays part of the message.
    if (colon == std::string_view::npos || line.substr(0, colon).find(':') == std::string_view::npos) {
      return std::nullopt;
    }
    line.remove_prefix(colon + 2);
  }
  return std::string(line);
}

// The cases fill this by position, too. withFixtureCa stands last with a default so that only the
// cases that need the CA have to mention it.
struct ProgramCase {
  const char* name;
  std::string config;  // JSON; PORT and SOCKET stand for the fixture's
  std::string expectedOut;
  std::vector<ErrLine> expectedErr;  // empty: nothing on stderr and exit status 0
  bool withFixtureCa = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter
// instead of its bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::string filledIn(std::string config) {
  const MariaDbFixture& db = MariaDb();
  for (auto [key, value] : {std::pair<std::string, std::string>{"PORT", std::to_string(db.port)},
                            std::pair<std::string, std::string>{"SOCKET", db.socket}}) {
    // The search goes on behind the inserted value: a socket path that itself contained "SOCKET"
    // would otherwise be replaced again without end. PORT is done first, so the inserted path is
    // not searched for it either.
    for (size_t at = config.find(key); at != std::string::npos; at = config.find(key, at + value.size())) {
      config.replace(at, key.size(), value);
    }
  }
  return config;
}

class ProgramConnectTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramConnectTest, ConnectsOrReportsOnce) {
  const ProgramCase& c = GetParam();
  std::string dir = MakeTempDir();
  WriteConfig(dir, filledIn(c.config));
  RunOptions options;
  options.environment = {"TZ=UTC"};
  if (c.withFixtureCa) {
    options.environment.push_back("SSL_CERT_FILE=" + MariaDb().caFile);
  } else {
    // Values inherited from the environment of the test run could otherwise decide whether the
    // server's certificate is accepted.
    options.unset = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
  }
  ProgramResult run = RunCardroll(dir, options);

  EXPECT_EQ(run.out, c.expectedOut);
  // The exit status follows from the expected lines: a case that expects any stderr line also
  // expects status 1.
  EXPECT_TRUE(run.ExitedWith(c.expectedErr.empty() ? 0 : 1)) << run.Describe() << "\n" << run.err;
  std::vector<std::string> lines = SplitLines(run.err);
  // ASSERT rather than EXPECT, because the loop indexes expectedErr by the position of the actual
  // line. It also makes a repeated or additional report fail the case.
  ASSERT_EQ(lines.size(), c.expectedErr.size()) << run.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ErrLine& expected = c.expectedErr[i];
    std::optional<std::string> message = messageOf(lines[i], expected.diagnostic);
    // Stops here on a line of the wrong kind, as the comparisons below dereference the optional.
    ASSERT_TRUE(message.has_value()) << lines[i];
    if (expected.whole) {
      EXPECT_EQ(*message, expected.message);
    } else {
      EXPECT_NE(message->find(expected.message), std::string::npos) << *message;
    }
  }
}

// Some cases work as pairs that differ in one thing, so keep the rest of their configs alike: the
// two with the CA differ in the host of Addr, and TlsWithoutTheCaIsRefused differs from
// TlsVerifiedForLocalhost only in withFixtureCa. Expected stderr lines are listed in the order
// they are printed, as in NativeAccountWithOnlyHeadKeys, where the diagnostic precedes the fatal
// report.
INSTANTIATE_TEST_SUITE_P(
    Config, ProgramConnectTest,
    ::testing::Values(
        ProgramCase{"NativeAccountWithNativePermitted",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
                    R"("DBName":"cards","AllowNativePasswords":true})",
                    kCardNames,
                    {}},
        // An address without a host is kept as it stands and dialled on this machine.
        ProgramCase{"EmptyHostDialsTheLoopbackAddress",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":":PORT",)"
                    R"("DBName":"cards","AllowNativePasswords":true})",
                    kCardNames,
                    {}},
        ProgramCase{"EmptyHostOverTcp4",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp4","Addr":":PORT",)"
                    R"("DBName":"cards","AllowNativePasswords":true})",
                    kCardNames,
                    {}},
        ProgramCase{
            "NativeAccountWithOnlyHeadKeys",
            R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
            R"("DBName":"cards"})",
            "",
            {Diagnostic(
                 "could not use requested auth plugin 'mysql_native_password': this user requires mysql "
                 "native password authentication"),
             Fatal("this user requires mysql native password authentication")}},
        ProgramCase{"Ed25519AccountOverTheSocket",
                    R"({"User":"ed_user","Passwd":"ed-secret","Net":"unix","Addr":"SOCKET","DBName":"cards",)"
                    R"("AllowNativePasswords":true})",
                    kCardNames,
                    {}},
        ProgramCase{
            "UserHoldingTheColon",
            R"({"User":"native_user:native-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true})",
            kCardNames,
            {}},
        ProgramCase{
            "PasswordWithColonAtAndSlash",
            R"({"User":"odd_user","Passwd":"p:a@s/s","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true})",
            kCardNames,
            {}},
        ProgramCase{"DatabaseNameWithSlashQuestionPercentBlank",
                    R"({"User":"native_user","Passwd":"native-secret","Net":"tcp","Addr":"127.0.0.1:PORT",)"
                    R"("DBName":"card data/?%","AllowNativePasswords":true})",
                    "Ornithopter\nIsland\n",
                    {}},
        ProgramCase{
            "WrongPassword",
            R"({"User":"native_user","Passwd":"nope","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true})",
            "",
            {Fatal("Error 1045 (28000): Access denied for user 'native_user'@'127.0.0.1' (using password: "
                   "YES)")}},
        ProgramCase{
            "TlsVerifiedForLocalhost",
            R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"localhost:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true,"TLSConfig":"true"})",
            kCardNames,
            {},
            true},
        ProgramCase{
            "TlsRefusedForTheIpAddress",
            R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true,"TLSConfig":"true"})",
            "",
            {FatalContaining("certificate")},
            true},
        ProgramCase{
            "TlsWithoutTheCaIsRefused",
            R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"localhost:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true,"TLSConfig":"true"})",
            "",
            {FatalContaining("certificate")}},
        ProgramCase{
            "RequireSslAccountWithoutTls",
            R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":"127.0.0.1:PORT","DBName":"cards",)"
            R"("AllowNativePasswords":true})",
            "",
            {FatalContaining("Error 1045 (28000): Access denied for user 'ssl_user'@")}},
        ProgramCase{"UpperCaseNetworkIsUnknown",
                    R"({"Net":"TCP","Addr":"127.0.0.1:PORT"})",
                    "",
                    {Fatal("dial TCP: unknown network TCP")}}),
    cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
