// The test server checked against real clients used as black boxes: each
// authentication method it verifies must let a correct client in, refuse a
// wrong password, and deliver the scripted rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_server.h"
#include "tests/unit/test_server/client_process.h"

namespace cardroll::testing {
namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kMariadb = "/usr/bin/mariadb";

// Prints the rows of the card query one per line, NULL as \N; exit 1 with the error on failure.
const char* const kPythonClient = R"(
import sys, pymysql
host, port, sock, user, password, ca = sys.argv[1:7]
kw = dict(user=user, password=password, charset='utf8mb4', connect_timeout=30, read_timeout=30)
if sock: kw['unix_socket'] = sock
else: kw.update(host=host, port=int(port))
if ca: kw['ssl'] = {'ca': ca}
try:
    conn = pymysql.connect(**kw)
    cur = conn.cursor()
    cur.execute('SELECT Name FROM CardPrinting;')
    out = sys.stdout.buffer
    for (name,) in cur.fetchall():
        out.write(('\\N' if name is None else name).encode('utf-8') + b'\n')
    conn.close()
except Exception as e:
    print(e, file=sys.stderr)
    sys.exit(1)
)";

enum class Client { Python, Mariadb };
enum class Transport { Tcp, Tls, Unix };

// One login to try. If greetingMethod and accountMethod differ, the server has to ask the client
// to switch; cached decides between the fast and the full exchange of caching_sha2_password.
struct LoginCase {
  const char* name;
  Client client;
  const char* greetingMethod;
  const char* accountMethod;
  bool cached;
  Transport transport;
  bool oldShortSwitch = false;
};

// gtest prints parameters; a readable name instead of raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

std::string clientName(Client client) { return client == Client::Python ? "Python" : "Mariadb"; }

ProcessResult runClient(const LoginCase& c, const TestServer& server, const std::string& password) {
  bool unixSocket = c.transport == Transport::Unix;
  std::string ca = c.transport == Transport::Tls ? TestServer::CaCertificatePath() : "";
  if (c.client == Client::Python) {
    return RunProcess({kPython, "-c", kPythonClient, "127.0.0.1", std::to_string(server.port()),
                       unixSocket ? server.address() : "", "cards", password, ca});
  }
  std::vector<std::string> argv = {kMariadb,
                                   "--no-defaults",
                                   "-u",
                                   "cards",
                                   "-p" + password,
                                   "-N",
                                   "-B",
                                   "--plugin-dir=" + ClientPluginDir(),
                                   "--default-character-set=utf8mb4",
                                   "--connect-timeout=30",
                                   "-e",
                                   "SELECT Name FROM CardPrinting;"};
  if (unixSocket) {
    argv.insert(argv.end(), {"--protocol=SOCKET", "-S", server.address()});
  } else {
    argv.insert(argv.end(), {"--protocol=TCP", "-h", "127.0.0.1", "-P", std::to_string(server.port())});
  }
  if (c.transport == Transport::Tls) {
    argv.insert(argv.end(), {"--ssl-ca=" + ca, "--ssl-verify-server-cert"});
  } else {
    argv.push_back("--skip-ssl");
  }
  if (std::string(c.accountMethod) == "mysql_old_password") argv.push_back("--skip-secure-auth");
  return RunProcess(argv);
}

ServerScript scriptFor(const LoginCase& c) {
  ServerScript script;
  script.greeting.authMethod = c.greetingMethod;
  if (std::string(c.greetingMethod) == "client_ed25519") script.greeting.scrambleLength = 32;
  script.account.method = c.accountMethod;
  script.account.cached = c.cached;
  script.account.oldPasswordShortSwitch = c.oldShortSwitch;
  script.tls = c.transport == Transport::Tls;
  // The names cover an empty string, a non-ASCII letter, NULL and a duplicate, so a client that
  // drops, merges or recodes rows shows up in the output.
  script.cardQuery.result = NameResult({"Black Lotus", "", "Äther", std::nullopt, "Black Lotus"});
  return script;
}

// The Python modules a case imports: pymysql, cryptography where it encrypts the password with the
// server's RSA key (a full exchange over plain TCP), nacl for ed25519.
std::vector<std::string> pythonModules(const LoginCase& c) {
  std::vector<std::string> modules = {"pymysql"};
  bool rsa = c.transport == Transport::Tcp &&
             (std::string(c.accountMethod) == "sha256_password" ||
              (std::string(c.accountMethod) == "caching_sha2_password" && !c.cached));
  if (rsa) modules.push_back("cryptography");
  if (std::string(c.accountMethod) == "client_ed25519") modules.push_back("nacl");
  return modules;
}

// Why the case cannot run here, or "" when it can: a missing program, Python module or plugin.
std::string missingNeed(const LoginCase& c) {
  const char* binary = c.client == Client::Python ? kPython : kMariadb;
  if (!ProgramExists(binary)) return std::string(binary) + " is not installed";
  if (c.client == Client::Mariadb) {
    for (const char* method : {c.greetingMethod, c.accountMethod}) {
      std::string missing = MissingClientPlugin(method);
      if (!missing.empty()) return missing;
    }
    return "";
  }
  // Each set of modules is tried once per process.
  static std::map<std::vector<std::string>, std::string> tried;
  std::vector<std::string> modules = pythonModules(c);
  auto known = tried.find(modules);
  if (known != tried.end()) return known->second;
  std::string imports;
  for (const std::string& module : modules) imports += (imports.empty() ? "import " : ", ") + module;
  ProcessResult result = RunProcess({kPython, "-c", imports});
  std::string reason;
  if (result.exitStatus != 0) {
    std::string err = result.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    reason = "python3 cannot run '" + imports + "': " + err.substr(err.rfind('\n') + 1);
  }
  return tried.emplace(modules, reason).first->second;
}

std::unique_ptr<TestServer> startFor(const LoginCase& c, const std::string& socketPath) {
  return c.transport == Transport::Unix ? TestServer::StartUnix(scriptFor(c), socketPath)
                                        : TestServer::Start(scriptFor(c));
}

class RealClientLogin : public ::testing::TestWithParam<LoginCase> {
 protected:
  void SetUp() override {
    std::string missing = missingNeed(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    socketPath_ = "/tmp/cardroll-ts-" + std::to_string(::getpid()) + ".sock";
  }
  std::string socketPath_;
};

TEST_P(RealClientLogin, CorrectPasswordGetsTheScriptedRows) {
  const LoginCase& c = GetParam();
  auto server = startFor(c, socketPath_);
  ProcessResult result = runClient(c, *server, "secret");
  ASSERT_EQ(result.exitStatus, 0) << "stderr: " << result.err << "\nstdout: " << result.out;
  // The empty name shows as a blank line. NULL differs by client: the Python script writes \N, the
  // mariadb program writes NULL.
  EXPECT_EQ(result.out, "Black Lotus\n\nÄther\n" + std::string(c.client == Client::Python ? "\\N" : "NULL") +
                            "\nBlack Lotus\n");
  // The record is read after the server has finished with the connection, so that it covers the
  // whole conversation.
  server->WaitForIdle();
  ConnectionRecord record = server->Connection(0);
  EXPECT_TRUE(record.authenticated);
  EXPECT_EQ(record.user, "cards");
  EXPECT_EQ(record.sslRequested, c.transport == Transport::Tls);
  // This is the method the client named in its handshake response, which follows the greeting. A
  // later switch to the account's method does not change it: NativeAfterSwitch still records
  // caching_sha2_password.
  EXPECT_EQ(record.authMethod.empty() ? "" : record.authMethod, c.greetingMethod);
  if (c.client == Client::Python) {
    ASSERT_FALSE(record.attributes.empty());
    EXPECT_EQ(record.attributes.front(), std::make_pair(std::string("_client_name"), std::string("pymysql")));
  }
  std::vector<std::string> queries = record.Queries();
  // Clients send statements of their own as well, so the query is searched for among all of them.
  // Only its beginning is compared, because the mariadb program treats the semicolon as a
  // delimiter and strips it while pymysql sends it along.
  EXPECT_NE(
      std::find_if(queries.begin(), queries.end(),
                   [](const std::string& q) { return q.rfind("SELECT Name FROM CardPrinting", 0) == 0; }),
      queries.end());
}

TEST_P(RealClientLogin, WrongPasswordIsRefused) {
  const LoginCase& c = GetParam();
  auto server = startFor(c, socketPath_);
  ProcessResult result = runClient(c, *server, "wrong");
  EXPECT_NE(result.exitStatus, 0);
  // Both the error number and the text must reach the user through the client, which shows that it
  // understood the ERR packet and did not merely lose the connection.
  EXPECT_NE(result.err.find("1045"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Access denied for user 'cards'"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  server->WaitForIdle();
  EXPECT_FALSE(server->Connection(0).authenticated);
}

const char* const kNative = "mysql_native_password";
const char* const kSha2 = "caching_sha2_password";
const char* const kSha256 = "sha256_password";
const char* const kEd = "client_ed25519";
const char* const kOld = "mysql_old_password";
const char* const kClear = "mysql_clear_password";

// The tables for the two clients reuse names such as NativeDirect; the name generator below puts
// the client in front. Cases with cached set to false force the full exchange, where the password
// travels RSA-encrypted over plain TCP, or directly over TLS or the Unix socket.
const LoginCase kLoginCases[] = {
    {"NativeDirect", Client::Python, kNative, kNative, true, Transport::Tcp},
    {"NativeAfterSwitch", Client::Python, kSha2, kNative, true, Transport::Tcp},
    {"Sha2Fast", Client::Python, kSha2, kSha2, true, Transport::Tcp},
    {"Sha2FullRsa", Client::Python, kSha2, kSha2, false, Transport::Tcp},
    {"Sha2FullTls", Client::Python, kSha2, kSha2, false, Transport::Tls},
    {"Sha2FullUnix", Client::Python, kSha2, kSha2, false, Transport::Unix},
    {"Sha2AfterSwitch", Client::Python, kNative, kSha2, false, Transport::Tcp},
    {"Sha256Rsa", Client::Python, kSha256, kSha256, true, Transport::Tcp},
    {"Sha256Tls", Client::Python, kSha256, kSha256, true, Transport::Tls},
    {"Ed25519AfterSwitch", Client::Python, kNative, kEd, true, Transport::Tcp},
    {"ClearPassword", Client::Python, kNative, kClear, true, Transport::Tcp},
    {"NativeDirect", Client::Mariadb, kNative, kNative, true, Transport::Tcp},
    {"Sha2Fast", Client::Mariadb, kSha2, kSha2, true, Transport::Tcp},
    {"Sha2FullRsa", Client::Mariadb, kSha2, kSha2, false, Transport::Tcp},
    {"Sha2FullTls", Client::Mariadb, kSha2, kSha2, false, Transport::Tls},
    {"Sha2FullUnix", Client::Mariadb, kSha2, kSha2, false, Transport::Unix},
    {"Sha256Rsa", Client::Mariadb, kSha256, kSha256, true, Transport::Tcp},
    {"Sha256Tls", Client::Mariadb, kSha256, kSha256, true, Transport::Tls},
    {"Ed25519AfterSwitch", Client::Mariadb, kNative, kEd, true, Transport::Tcp},
    {"ClearPassword", Client::Mariadb, kNative, kClear, true, Transport::Tcp},
    {"OldPasswordSwitch", Client::Mariadb, kNative, kOld, true, Transport::Tcp},
    {"OldPasswordShortSwitch", Client::Mariadb, kNative, kOld, true, Transport::Tcp, true},
};

// Test names must be unique and purely alphanumeric, hence "Python" + "Sha2Fast" with no
// separator.
INSTANTIATE_TEST_SUITE_P(Methods, RealClientLogin, ::testing::ValuesIn(kLoginCases),
                         [](const auto& info) { return clientName(info.param.client) + info.param.name; });

}  // namespace
}  // namespace cardroll::testing
