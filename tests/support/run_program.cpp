/*
 * Starts a child process with chosen streams, environment and limits, collects its output and
 * reports how it ended. `RunProgram` prepares strings and descriptors before the fork, lets
 * `execChild` set up the child, then drains the pipes in `pumpStreams` before `waitForChild` reaps
 * it. `RunCardroll` wraps this for the tool under test and searches its stderr for the secrets of
 * config.json. Descriptors are owned by `Fd` and opened close-on-exec, so the started program gets
 * copies of its own three and not the originals. The ignored SIGPIPE and the list of temporary
 * directories are shared by the whole process.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace cardroll::testing {
namespace {

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    // `other` is released before our own descriptor is closed, so moving an object onto itself
    // keeps its descriptor open.
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(-1); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  // Close-on-exec is set at creation and not by a later fcntl, so a program started from another
  // thread in between cannot inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw systemError("pipe2");
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

// Runs in the parent, so a relative path counts from the caller's directory and not from
// `workingDirectory`. The mode takes effect just where O_CREAT is among the flags.
Fd openFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw systemError("open " + path);
  }
  return Fd(fd);
}

// An entry without '=' is returned whole, as find then gives npos. That lets callers pass a bare
// name as well as NAME=VALUE.
std::string nameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& candidate : names) {
    if (candidate == name) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> childEnvironment(const RunOptions& options) {
  // Names to be overridden are dropped along with the unset ones, so the child never sees two
  // entries of one inherited name. With LANG=C inherited and LANG=de given, it gets LANG=de alone.
  // A name both unset and given ends up with the given value.
  std::vector<std::string> names = options.unset;
  for (const auto& entry : options.environment) {
    names.push_back(nameOf(entry));
  }
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!contains(names, nameOf(*entry))) {
      result.emplace_back(*entry);
    }
  }
  result.insert(result.end(), options.environment.begin(), options.environment.end());
  return result;
}

// Resolved before fork: the child may only make async-signal-safe calls.
std::string resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      // The last folder has been tried. The bare name goes back to the caller, and a failure to
      // start it is reported by the exec step.
      return name;
    }
    dirs.remove_prefix(colon + 1);
  }
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until exec. The closing null is the end mark that execve needs.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// One standard stream as the child will see it: the descriptor to put in place (or none), and on
// our side the pipe end to feed or drain.
struct ChildStream {
  Fd childEnd;
  Fd ourEnd;
  bool closed = false;
  size_t readLimit = static_cast<size_t>(-1);
};

ChildStream prepareInput(const RunOptions& options) {
  ChildStream stream;
  switch (options.stdinStream.kind) {
    case Stream::Kind::kClosed:
      stream.closed = true;
      break;
    case Stream::Kind::kFile:
      stream.childEnd = openFile(options.stdinStream.path, O_RDONLY);
      break;
    case Stream::Kind::kDefault:
    case Stream::Kind::kPartialPipe:
      if (options.input.empty()) {
        stream.childEnd = openFile("/dev/null", O_RDONLY);
      } else {
        Pipe pipe = makePipe();
        stream.childEnd = std::move(pipe.read);
        // The write end must not block: with input larger than the pipe's free space, a blocking
        // write would wait for the child to read while the child may wait for us to drain its
        // output. The child's read end is unaffected and blocks as usual.
        stream.ourEnd = std::move(pipe.write);
        ::fcntl(stream.ourEnd.get(), F_SETFL, O_NONBLOCK);
      }
      break;
  }
  return stream;
}

ChildStream prepareOutput(const Stream& setup) {
  ChildStream stream;
  switch (setup.kind) {
    case Stream::Kind::kClosed:
      stream.closed = true;
      break;
    case Stream::Kind::kFile:
      stream.childEnd = openFile(setup.path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Stream::Kind::kPartialPipe:
    case Stream::Kind::kDefault: {
      Pipe pipe = makePipe();
      stream.childEnd = std::move(pipe.write);
      stream.ourEnd = std::move(pipe.read);
      if (setup.kind == Stream::Kind::kPartialPipe) {
        stream.readLimit = setup.readLimit;
        if (setup.readLimit == 0) {
          stream.ourEnd.reset(-1);  // the reader is gone before the child starts
        }
      }
      break;
    }
  }
  return stream;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(ChildStream (&streams)[3], const RunOptions& options, const char* program,
                            char** argv, char** envp, int errorFd) {
  ::setpgid(0, 0);
  ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  // The signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the program without this.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Once `ready` is false the later calls are skipped, so errno at the end still belongs to the
  // call that failed.
  bool ready = true;
  for (int fd = 0; fd < 3 && ready; ++fd) {
    if (streams[fd].closed) {
      ::close(fd);
    } else {
      ready = ::dup2(streams[fd].childEnd.get(), fd) >= 0;
    }
  }
  if (options.addressSpaceLimit > 0) {
    rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    ready = ready && ::setrlimit(RLIMIT_AS, &limit) == 0;
  }
  // chdir comes before execve, so a relative program path with a slash in it is looked up from the
  // new working directory.
  if (ready && (options.workingDirectory.empty() || ::chdir(options.workingDirectory.c_str()) == 0)) {
    ::execve(program, argv, envp);
  }
  // Saved first, as the write may change errno. The parent reads these bytes back and turns them
  // into the message on `err`.
  int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(errorFd, &error, sizeof error);
  ::_exit(127);
}

using Clock = std::chrono::steady_clock;

// Feeds stdin and drains stdout/stderr until the child has closed both, or the deadline passes.
// Returns false on the deadline.
bool pumpStreams(ChildStream& in, ChildStream& out, ChildStream& err, const std::string& input,
                 std::string& outText, std::string& errText, Clock::time_point deadline) {
  size_t written = 0;
  char buffer[65536];
  while (out.ourEnd.get() >= 0 || err.ourEnd.get() >= 0) {
    // poll ignores negative descriptors and leaves their revents at 0, so streams that are closed
    // or have no pipe need no special case here.
    pollfd fds[3] = {
        {in.ourEnd.get(), POLLOUT, 0}, {out.ourEnd.get(), POLLIN, 0}, {err.ourEnd.get(), POLLIN, 0}};
    // Recomputed on each round, so neither a chatty child nor an interrupted poll can stretch the
    // limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return false;
    }
    if (::poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) {
      throw systemError("poll");
    }
    if (fds[0].revents != 0) {
      // A partial write is normal; `written` remembers where to go on. Closing the pipe after the
      // last byte is what gives the child its end of file.
      ssize_t n = ::write(in.ourEnd.get(), input.data() + written, input.size() - written);
      if (n < 0 && errno != EAGAIN) {
        in.ourEnd.reset(-1);  // the child closed its stdin
      } else if (n > 0 && (written += static_cast<size_t>(n)) == input.size()) {
        in.ourEnd.reset(-1);
      }
    }
    ChildStream* outputs[2] = {&out, &err};
    std::string* texts[2] = {&outText, &errText};
    for (int i = 0; i < 2; ++i) {
      if (fds[i + 1].revents == 0) {
        continue;
      }
      // Never asks for more than the limit still allows, so the text cannot outgrow `readLimit`
      // and the subtraction cannot wrap. With a limit of 100000, a first read of 65536 bytes
      // leaves room for 34464.
      size_t room = std::min(sizeof buffer, outputs[i]->readLimit - texts[i]->size());
      ssize_t n = room == 0 ? 0 : ::read(outputs[i]->ourEnd.get(), buffer, room);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      }
      // Ends the stream at end of file, on a real error or when the limit is reached. In the last
      // case the child's next write meets a pipe without a reader.
      if (n == 0 || (n < 0 && errno != EINTR) || texts[i]->size() == outputs[i]->readLimit) {
        outputs[i]->ourEnd.reset(-1);
      }
    }
  }
  return true;
}

// Without this, writing input to a child that has closed its stdin would kill the test process;
// now the write fails with EPIPE. An ignored signal is inherited through fork and exec, which is
// why `execChild` sets SIGPIPE explicitly.
void ignoreOurSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ProgramResult waitForChild(pid_t pid, bool timedOut) {
  ProgramResult result;
  // The negative pid reaches the whole process group that the child made with setpgid, including
  // helpers it started. The second kill covers a child that has not got as far as setpgid.
  if (timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw systemError("waitpid");
    }
  }
  result.timedOut = timedOut;
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

class TempDirs {
 public:
  ~TempDirs() {
    if (std::getenv("CARDROLL_KEEP_TEMP") != nullptr) {
      return;
    }
    for (const auto& dir : dirs_) {
      // The error_code overload keeps a failed removal from throwing out of the destructor, which
      // would terminate the process.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  void Add(const std::string& dir) {
    std::lock_guard lock(mutex_);
    dirs_.push_back(dir);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

// Built on first use and destroyed at normal process exit, which is when the directories go. The
// forked child leaves through exec or _exit and so never runs this destructor, which would delete
// them under the parent.
TempDirs& tempDirs() {
  static TempDirs dirs;
  return dirs;
}

std::string readIfPresent(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return {};  // absent, or a directory in its place
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

size_t skipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// The string value that follows `"key"` at `at`, when it is one without escapes.
std::optional<std::string> plainValueAfterKey(const std::string& json, size_t at, size_t keyLength) {
  // `keyLength` includes both quotes. For "User": "cards" with `at` 0 and length 6, the colon is
  // at 6, the opening quote at 8 and the closing one at 14, so five characters are taken from 9.
  at = skipBlanks(json, at + keyLength);
  if (at >= json.size() || json[at] != ':') {
    return std::nullopt;
  }
  at = skipBlanks(json, at + 1);
  if (at >= json.size() || json[at] != '"') {
    return std::nullopt;
  }
  // Stops at a quote or a backslash, whichever comes first; a backslash means an escape, and the
  // value is refused and not decoded.
  size_t end = json.find_first_of("\"\\", at + 1);
  if (end == std::string::npos || json[end] != '"') {
    return std::nullopt;
  }
  return json.substr(at + 1, end - at - 1);
}

// The value of the first member `key` whose string holds no escape; empty when there is none.
// (Hand-written: <regex> trips a false -Wmaybe-uninitialized of g++ 12 under the sanitizers.)
std::string plainStringMember(const std::string& json, const std::string& key) {
  std::string quoted = "\"" + key + "\"";
  // A hit that is itself a value and not a key has no colon after it, so the search moves on to
  // the next one.
  for (size_t at = json.find(quoted); at != std::string::npos; at = json.find(quoted, at + 1)) {
    if (auto value = plainValueAfterKey(json, at, quoted.size())) {
      return *value;
    }
  }
  return {};
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moves on by one character, so overlapping hits count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

std::vector<std::string> ConfigSecrets(const std::string& configJson) {
  constexpr size_t kShortestTellable = 6;
  std::string password = plainStringMember(configJson, "Passwd");
  // A missing password comes back empty and is dropped by the length test, before the count runs.
  if (password.size() < kShortestTellable || occurrences(configJson, password) != 1) {
    return {};
  }
  return {password, plainStringMember(configJson, "User") + ":" + password + "@"};
}

void ExpectNoSecrets(const std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret (" << secret.size() << " bytes) shows in:\n"
                                                    << text;
  }
}

std::string ProgramResult::Describe() const {
  // Tested first, because a child killed at the deadline would otherwise read as "signal 9".
  if (timedOut) {
    return "timed out";
  }
  return exited ? "exit " + std::to_string(exitCode) : "signal " + std::to_string(signal);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) {
    throw std::invalid_argument("RunProgram needs a program");
  }
  ignoreOurSigpipe();
  std::string program = resolveProgram(argv[0]);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> argPointers = pointersTo(args);
  std::vector<char*> envPointers = pointersTo(env);
  // Opened before the fork, so a file that cannot be opened throws here and no child is left
  // behind.
  ChildStream streams[3] = {prepareInput(options), prepareOutput(options.stdoutStream),
                            prepareOutput(options.stderrStream)};
  // Tells a failed start from a program that itself exits with 127: a successful exec closes the
  // child's write end and the read below finds end of file, while a failure sends errno through
  // it.
  Pipe execError = makePipe();
  auto deadline = Clock::now() + options.timeLimit;

  pid_t pid = ::fork();
  if (pid < 0) {
    throw systemError("fork");
  }
  if (pid == 0) {
    execChild(streams, options, program.c_str(), argPointers.data(), envPointers.data(),
              execError.write.get());
  }
  // The child has its own copies now. While we held the write ends, its stdout and stderr would
  // never reach end of file.
  for (auto& stream : streams) {
    stream.childEnd.reset(-1);
  }
  execError.write.reset(-1);

  std::string outText;
  std::string errText;
  // Draining comes before waiting, since a child blocked on a full pipe would never exit.
  bool finished = pumpStreams(streams[0], streams[1], streams[2], options.input, outText, errText, deadline);
  ProgramResult result = waitForChild(pid, !finished);
  result.out = std::move(outText);
  result.err = std::move(errText);
  int execErrno = 0;
  if (::read(execError.read.get(), &execErrno, sizeof execErrno) == sizeof execErrno) {
    result.err += "cannot start " + program + ": " + std::strerror(execErrno) + "\n";
  }
  return result;
}

bool IsClientVariable(std::string_view entry) {
  for (std::string_view prefix : {"MYSQL", "MARIADB", "LIBMYSQL"}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

RunOptions ReferenceClientOptions() {
  RunOptions options;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Listed under `unset`, so a caller can still give the client one of these variables through
    // `environment`, which is applied afterwards.
    if (IsClientVariable(*entry)) options.unset.push_back(nameOf(*entry));
  }
  return options;
}

std::string ClientPluginDir() { return "/usr/lib/" CARDROLL_LIBRARY_ARCHITECTURE "/libmariadb3/plugin"; }

std::string MissingClientPlugin(std::string_view method) {
  if (method == "mysql_native_password" || method == "mysql_old_password") return "";
  std::string path = ClientPluginDir() + "/" + std::string(method) + ".so";
  return ::access(path.c_str(), R_OK) == 0 ? "" : "the mariadb client's plugin " + path + " is not installed";
}

std::string CardrollBinary() {
  const char* binary = std::getenv("CARDROLL_BINARY");
  return binary != nullptr && *binary != '\0' ? binary : CARDROLL_BINARY_DIR "/cardroll";
}

ProgramResult RunCardroll(const std::string& workingDirectory, RunOptions options,
                          const std::vector<std::string>& arguments) {
  options.workingDirectory = workingDirectory;
  std::vector<std::string> argv = {CardrollBinary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramResult result = RunProgram(argv, options);
  // Read after the run, so the check uses config.json as it then stands. Without the file there
  // are no secrets and nothing is checked; stdout is not searched.
  ExpectNoSecrets(result.err, ConfigSecrets(readIfPresent(workingDirectory + "/config.json")));
  return result;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cardroll-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw systemError("mkdtemp " + pattern);
  }
  tempDirs().Add(pattern);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below catches a failed open, a failed write and a full
  // disk alike.
  file.close();
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string WriteConfig(const std::string& directory, const std::string& json) {
  std::string path = directory + "/config.json";
  WriteFile(path, json);
  return path;
}

}  // namespace cardroll::testing
