// Runs a program as a black box: its own working directory, environment and standard streams, a time
// limit, and everything it writes captured.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cardroll::testing {

// What one standard stream of the child is attached to.
struct Stream {
  enum class Kind {
    kDefault,      // stdin: /dev/null or RunOptions::input; stdout and stderr: captured in full
    kFile,         // the file at `path`, e.g. /dev/full (opened for writing, truncated, on stdout/stderr)
    kClosed,       // not open at all in the child
    kPartialPipe,  // stdout/stderr: a pipe whose reader takes `readLimit` bytes, then closes its end
  };
  Kind kind = Kind::kDefault;
  std::string path;
  size_t readLimit = 0;

  static Stream File(std::string path) { return {Kind::kFile, std::move(path), 0}; }
  static Stream Closed() { return {Kind::kClosed, {}, 0}; }
  static Stream PartialPipe(size_t readLimit) { return {Kind::kPartialPipe, {}, readLimit}; }
};

struct RunOptions {
  std::string workingDirectory;          // empty: the caller's
  std::vector<std::string> environment;  // NAME=VALUE entries added to ours, replacing same names
  std::vector<std::string> unset;        // names removed from the inherited environment
  std::string input;                     // fed to stdin through a pipe when stdin is kDefault
  Stream stdinStream;
  Stream stdoutStream;
  Stream stderrStream;
  bool ignoreSigpipe = false;    // start the child with SIGPIPE ignored, as some parents do
  size_t addressSpaceLimit = 0;  // bytes of address space (RLIMIT_AS) the child may have; 0: as ours
  std::chrono::milliseconds timeLimit{60000};
};

struct ProgramResult {
  bool exited = false;  // ended by exit(); otherwise by `signal`
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;  // killed by us after the time limit
  std::string out;
  std::string err;

  bool ExitedWith(int code) const { return exited && exitCode == code; }
  bool KilledBy(int signalNumber) const { return !exited && signal == signalNumber; }
  // "exit 1", "signal 13", "timed out": for failure messages.
  std::string Describe() const;
};

// argv[0] is a path or a name looked up in PATH. A program that cannot be started gives exit code 127
// and the reason on `err`.
ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Whether the NAME (or NAME=VALUE) is one of the variables that MySQL and MariaDB clients read
// (MYSQL_*, MARIADB_*, LIBMYSQL_*): a password, host, port or socket from the user's shell.
bool IsClientVariable(std::string_view entry);

// Options for a reference client (the mariadb command, a Python client, the fixture script): the
// client variables of our environment removed, so that it talks to the server it is told of.
RunOptions ReferenceClientOptions();

// The folder of the mariadb client's authentication plugins (Debian's libmariadb3).
std::string ClientPluginDir();

// Why the mariadb client cannot log in with the authentication method `method` here, or "" when it
// can: every method but the two built into its library is a plugin that may be missing.
std::string MissingClientPlugin(std::string_view method);

// The cardroll binary under test, from CARDROLL_BINARY (set by CTest), else the build directory's.
std::string CardrollBinary();

// Runs cardroll with `arguments` in `workingDirectory` (and the other options as given).
ProgramResult RunCardroll(const std::string& workingDirectory, RunOptions options = {},
                          const std::vector<std::string>& arguments = {});

// A fresh, empty directory, removed with its contents when the test process ends (kept when
// CARDROLL_KEEP_TEMP is set, for a look after a failure).
std::string MakeTempDir();

void WriteFile(const std::string& path, const std::string& bytes);

// Writes `json` as config.json into `directory`; returns the file's path.
std::string WriteConfig(const std::string& directory, const std::string& json);

// The secrets of a config.json text that must never show on standard error: the password and the
// "user:password@" head of the connection string. A password shorter than six bytes, written with
// escapes, or occurring elsewhere in the file is left out, as it cannot be told from other text.
std::vector<std::string> ConfigSecrets(const std::string& configJson);

// Adds a test failure for each secret that occurs in `text` (typically a captured stderr).
// RunCardroll applies it to every run, with the secrets of the config.json it finds.
void ExpectNoSecrets(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace cardroll::testing
