// While the program waits for a greeting that never comes, its memory holds the password once:
// where the login will need it. The file's text, the decoded record and the connection string have
// all been wiped by then, and no growing or moved string has left a copy behind. After an ed25519
// signature, nothing is left of the key derived from the password either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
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

// How many of the 8-byte pieces that `text` is cut into occur in the memory of the process; eight
// random bytes occur elsewhere by chance about never.
int piecesInMemory(pid_t pid, const std::string& text) {
  int found = 0;
  for (size_t at = 0; at + 8 <= text.size(); at += 8)
    found += countInMemory(pid, text.substr(at, 8)) > 0 ? 1 : 0;
  return found;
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

// A greeting that names client_ed25519, with its 32-byte scramble, as one framed packet.
std::string ed25519Greeting(const std::string& scramble) {
  auto littleEndian = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // PROTOCOL_41, SECURE_CONNECTION, PLUGIN_AUTH, CONNECT_ATTRS and the long password and flag bits.
  constexpr uint32_t kCapabilities = 0x001A8205;
  std::string payload = std::string("\x0a") + "10.11.6-peer" + std::string(1, '\0') + littleEndian(7, 4) +
                        scramble.substr(0, 8) + std::string(1, '\0') +
                        littleEndian(kCapabilities & 0xFFFF, 2) + "\x2d" + littleEndian(2, 2) +
                        littleEndian(kCapabilities >> 16, 2) + static_cast<char>(scramble.size() + 1) +
                        std::string(10, '\0') + scramble.substr(8) + std::string(1, '\0') + "client_ed25519" +
                        std::string(1, '\0');
  return littleEndian(static_cast<uint32_t>(payload.size()), 3) + std::string(1, '\0') + payload;
}

// Reads one framed packet from `fd` within the patience; its payload, or nothing.
std::optional<std::string> readPacket(int fd) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  size_t wanted = 4;
  while (bytes.size() < wanted) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd in{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, wanted - bytes.size()));
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
    if (wanted == 4 && bytes.size() == 4) {
      wanted += static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                static_cast<uint8_t>(bytes[2]) << 16;
    }
  }
  return bytes.substr(4);
}

// Once the signature has gone out, neither the SHA-512 of the password nor the secret scalar taken
// from it is left anywhere in the program's memory: they are the password, as good as.
TEST(Ed25519SecretInMemoryTest, IsWipedOnceTheSignatureIsSent) {
  std::string password = distinctive(24);
  std::string scramble = "ed25519-scramble-of-32-bytes-ok!";
  std::string hash(SHA512_DIGEST_LENGTH, '\0');
  SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
         reinterpret_cast<unsigned char*>(hash.data()));
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  std::string dir = cardroll::testing::MakeTempDir();
  cardroll::testing::WriteConfig(dir, R"({"User":"reader","Passwd":")" + password +
                                          R"(","Net":"tcp","Addr":")" + listener.address() +
                                          R"(","DBName":"cards"})");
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
  Fd server = listener.Accept(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  EXPECT_GE(server.get(), 0) << "the program never dialled";
  std::string greeting = ed25519Greeting(scramble);
  std::optional<std::string> response;
  if (server.get() >= 0 &&
      ::write(server.get(), greeting.data(), greeting.size()) == ssize_t(greeting.size())) {
    response = readPacket(server.get());
  }
  EXPECT_TRUE(response.has_value()) << "no handshake response";
  // The response is out; now wait until the program sleeps in its wait for the answer.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (response && blockedSystemCall(child) != SYS_ppoll && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (response) {
    ASSERT_EQ(blockedSystemCall(child), SYS_ppoll) << "the program does not wait for the server's answer";
    ASSERT_NE(response->find("client_ed25519"), std::string::npos) << "the login did not use client_ed25519";
    // A freed block that is not wiped keeps whatever later use of it left alone: pieces of it.
    EXPECT_EQ(piecesInMemory(child, hash), 0) << "the SHA-512 of the password";
    std::string secret = hash.substr(0, 32);  // the hash's first half, clamped
    secret[0] = static_cast<char>(secret[0] & 248);
    secret[31] = static_cast<char>((secret[31] & 63) | 64);
    EXPECT_EQ(piecesInMemory(child, secret), 0) << "the secret scalar";
    EXPECT_EQ(countInMemory(child, password), 1) << "the password itself, where the login keeps it";
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
