// While the program waits for a greeting that never comes, its memory holds the password once:
// where the login will need it. The file's text, the decoded record and the connection string have
// all been wiped by then, and no growing or moved string has left a copy behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"

namespace {

using cardroll::testing::Fd;
using cardroll::testing::LoopbackListener;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;  // for a loaded machine; the program gets there in milliseconds

struct PasswordCase {
  std::string name;
  std::string decoded;  // the password as the program holds it
  std::string written;  // as config.json spells it
  size_t padding = 0;   // blanks after it in the file, which a freed block of that size keeps
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

// Letters no other text of the process holds, so that every match is a copy of the password.
std::string distinctive(size_t length) {
  std::mt19937_64 random(std::random_device{}());
  std::string text = "Pw";
  while (text.size() < length) text += "QXZJKVWqxzjkvw0123456789"[random() % 24];
  return text;
}

std::vector<PasswordCase> passwordCases() {
  std::string longOne = distinctive(40);
  std::string shortOne = distinctive(12);  // short enough to be held inside a string object
  std::string escaped = distinctive(30);
  return {
      {"long", longOne, longOne},
      {"short", shortOne, shortOne},
      // Decoded piece by piece, the string growing as it goes unless its room is taken at once.
      {"written_with_escapes", escaped + "/\"\\", escaped + "\\/\\\"\\\\"},
      {"in_a_larger_file", longOne, longOne, 6000},
  };
}

// The child's system call while it sleeps in it, or -1 (as /proc/PID/syscall gives it).
long blockedSystemCall(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  file >> number;
  return number;
}

// How often `needle` occurs in the readable memory of the process.
int countInMemory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  Fd memory(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(memory.get(), 0) << "cannot open the child's memory";
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 || permissions[0] != 'r')
      continue;
    if (end - start > (1ul << 30)) continue;  // a sanitizer's shadow: reserved, holds no bytes of ours
    std::string bytes(end - start, '\0');
    ssize_t got = ::pread(memory.get(), bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (got <= 0) continue;  // [vvar] and the like cannot be read
    bytes.resize(static_cast<size_t>(got));
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++count;
  }
  return count;
}

class PasswordInMemoryTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordInMemoryTest, IsHeldOnceWhileWaitingForTheGreeting) {
  const PasswordCase& c = GetParam();
  LoopbackListener listener;  // accepts, and never says a word
  ASSERT_TRUE(listener.ok());
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, R"({"User":"reader","Passwd":")" + c.written + R"(",)" +
                                          std::string(c.padding, ' ') + R"("Net":"tcp","Addr":")" +
                                          listener.address() + R"(","DBName":"cards"})");
  std::string binary = cardroll::testing::CardrollBinary();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(dir.c_str()) == 0) ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Fd client = listener.Accept(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  EXPECT_GE(client.get(), 0) << "the program never dialled";
  // Connected; now wait until it sleeps in its wait for the greeting.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (client.get() >= 0 && blockedSystemCall(child) != SYS_ppoll &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (client.get() >= 0) {
    EXPECT_EQ(blockedSystemCall(child), SYS_ppoll) << "the program does not wait for the greeting";
    EXPECT_EQ(countInMemory(child, c.decoded), 1);
    // Nor its tail, which a short string keeps when it is moved away (the move clears one byte).
    EXPECT_EQ(countInMemory(child, c.decoded.substr(1)), 1);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Passwords, PasswordInMemoryTest, ::testing::ValuesIn(passwordCases()),
                         cardroll::testing::NameAfterCase());

}  // namespace
