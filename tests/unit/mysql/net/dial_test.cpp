/*
 * Drives NetConn::Dial through its successes and failures and compares error texts, error kinds
 * and the state of the connected sockets. The tests use loopback listeners, Unix sockets in
 * temporary directories and ports on which nothing listens. Tests of host names swap the
 * process-wide lookup function for FakeResolver, a single shared object that answers from a table
 * and records what it was asked; the fixture must reset it before a test and let hanging lookups
 * finish before the old function returns. Many cases run once with a zero time-out and once with
 * two seconds, because a dial with a time limit takes another path than one without.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mysql/net/host_lookup.h"
#include "mysql/net/net_conn.h"
#include "mysql/net/socket_wait.h"
#include "net_test_peers.h"
#include "tests/support/test_names.h"

namespace mysql::net {
namespace {

using namespace std::chrono_literals;
using nettest::LoopbackListener;

// Replaces "{closed}" by a port on which nothing listens.
std::string withClosedPort(std::string text, uint16_t port) {
  const std::string marker = "{closed}";
  // The search restarts at the front after each replacement. It ends because the digits put in can
  // never form the marker again. Text without the marker comes back unchanged, so rows that need
  // no closed port pass through the same call.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), std::to_string(port));
  }
  return text;
}

// One dial that must fail. Both address and expected may hold "{closed}", since the port is known
// only at run time. A timeout of zero sets no limit and a negative one has already run out.
struct DialFailureCase {
  std::string name;
  std::string network;
  std::string address;
  std::chrono::nanoseconds timeout;
  std::string expected;
};

class DialFailureTest : public testing::TestWithParam<DialFailureCase> {};

TEST_P(DialFailureTest, ReportsTheReason) {
  // The port is picked once and put into both the address and the expected text. Asking twice
  // could give two different ports, and the comparison would then fail for no reason of the
  // dial's.
  uint16_t closed = nettest::ClosedPort();
  const DialFailureCase& row = GetParam();
  Result<NetConn> conn = NetConn::Dial(row.network, withClosedPort(row.address, closed), row.timeout);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), withClosedPort(row.expected, closed));
  // A dial failure has a kind of its own, which the attempt rule never repeats.
  EXPECT_EQ(conn.error().kind(), ErrorKind::kDial);
}

// The texts also pin the order of the checks. An unknown network is reported without the address,
// and malformed addresses fail before any lookup or connect. Port 65536 is one more than 16 bits
// can hold. The same absent socket path gives "i/o timeout" at -5s but "no such file or directory"
// at 0ns, so the time limit is checked before the path is tried. The overlong Unix path has 201
// characters, more than the 108 bytes Linux has in sun_path, and must be refused rather than cut
// short.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialFailureTest,
    testing::Values(
        DialFailureCase{"UpperCaseNetwork", "TCP", "127.0.0.1:3306", 0ns, "dial TCP: unknown network TCP"},
        DialFailureCase{"UnknownNetwork", "udp", "127.0.0.1:3306", 0ns, "dial udp: unknown network udp"},
        DialFailureCase{"EmptyNetwork", "", "127.0.0.1:3306", 0ns, "dial : unknown network "},
        DialFailureCase{"ClosedPort", "tcp", "127.0.0.1:{closed}", 0ns,
                        "dial tcp 127.0.0.1:{closed}: connect: connection refused"},
        DialFailureCase{"ClosedPortWithTimeout", "tcp4", "127.0.0.1:{closed}", 1s,
                        "dial tcp4 127.0.0.1:{closed}: connect: connection refused"},
        DialFailureCase{"HostWithoutPort", "tcp", "localhost", 0ns,
                        "dial tcp localhost: address localhost: missing port in address"},
        DialFailureCase{"BareIpv6", "tcp", "::1", 0ns,
                        "dial tcp ::1: address ::1: too many colons in address"},
        DialFailureCase{"UnclosedBracket", "tcp", "[::1", 0ns,
                        "dial tcp [::1: address [::1: missing ']' in address"},
        DialFailureCase{"BracketsWithoutPort", "tcp", "[::1]", 0ns,
                        "dial tcp [::1]: address [::1]: missing port in address"},
        DialFailureCase{"TextAfterBracket", "tcp", "[::1]x:1", 0ns,
                        "dial tcp [::1]x:1: address [::1]x:1: missing port in address"},
        DialFailureCase{"BracketInsideHost", "tcp", "a[b:1", 0ns,
                        "dial tcp a[b:1: address a[b:1: unexpected '[' in address"},
        DialFailureCase{"PortAboveRange", "tcp", "127.0.0.1:65536", 0ns,
                        "dial tcp 127.0.0.1:65536: address 127.0.0.1:65536: invalid port"},
        DialFailureCase{"NamedPort", "tcp", "127.0.0.1:mysql", 0ns,
                        "dial tcp 127.0.0.1:mysql: address 127.0.0.1:mysql: invalid port"},
        DialFailureCase{"TcpWithoutAddress", "tcp", "", 0ns, "dial tcp: missing address"},
        // No host: this machine's IPv4 loopback address, as the connect error names it.
        DialFailureCase{"EmptyHostOverTcp", "tcp", ":{closed}", 0ns,
                        "dial tcp 127.0.0.1:{closed}: connect: connection refused"},
        DialFailureCase{"EmptyHostOverTcp4", "tcp4", ":{closed}", 1s,
                        "dial tcp4 127.0.0.1:{closed}: connect: connection refused"},
        DialFailureCase{"Ipv4AddressOverTcp6", "tcp6", "127.0.0.1:{closed}", 0ns,
                        "dial tcp6 127.0.0.1:{closed}: address 127.0.0.1: no suitable address found"},
        DialFailureCase{"Ipv6AddressOverTcp4", "tcp4", "[::1]:{closed}", 0ns,
                        "dial tcp4 [::1]:{closed}: address ::1: no suitable address found"},
        // A negative time-out fails at once, before any connection is tried.
        DialFailureCase{"NegativeTimeout", "tcp", "127.0.0.1:{closed}", -1ns,
                        "dial tcp 127.0.0.1:{closed}: i/o timeout"},
        DialFailureCase{"NegativeTimeoutOnUnix", "unix", "/nonexistent-dir/mysql.sock", -5s,
                        "dial unix /nonexistent-dir/mysql.sock: i/o timeout"},
        DialFailureCase{"MissingSocket", "unix", "/nonexistent-dir/mysql.sock", 0ns,
                        "dial unix /nonexistent-dir/mysql.sock: connect: no such file or directory"},
        DialFailureCase{"UnixWithoutPath", "unix", "", 0ns, "dial unix: missing address"},
        DialFailureCase{"UnixPathTooLong", "unix", "/" + std::string(200, 'x'), 0ns,
                        "dial unix /" + std::string(200, 'x') + ": connect: invalid argument"}),
    cardroll::testing::NameAfterCase());

// A listener address and the network name that must reach it. Plain "tcp" appears with both
// families, as it has to take whichever one the address literal has.
struct FamilyCase {
  std::string name;
  std::string listenOn;
  std::string network;
  bool needsIpv6;
};

class DialFamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(DialFamilyTest, ConnectsToTheListener) {
  const FamilyCase& row = GetParam();
  // The check comes before the listener is made: on a host without ::1 the listener could not be
  // bound, and the test would fail instead of being skipped.
  if (row.needsIpv6 && !nettest::Ipv6LoopbackAvailable()) {
    GTEST_SKIP() << "no ::1 on this host";
  }
  LoopbackListener listener(row.listenOn);
  ASSERT_TRUE(listener.ok());
  Result<NetConn> conn = NetConn::Dial(row.network, listener.address(), 2s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  // Accepting after the dial works on one thread, because the kernel completes the handshake and
  // queues the connection before accept is called.
  nettest::Fd accepted = listener.Accept();
  ASSERT_GE(accepted.get(), 0);
  EXPECT_FALSE(conn->isUnix());
  EXPECT_FALSE(conn->isTls());
}

INSTANTIATE_TEST_SUITE_P(Cases, DialFamilyTest,
                         testing::Values(FamilyCase{"Ipv4OverTcp", "127.0.0.1", "tcp", false},
                                         FamilyCase{"Ipv4OverTcp4", "127.0.0.1", "tcp4", false},
                                         FamilyCase{"Ipv6OverTcp", "::1", "tcp", true},
                                         FamilyCase{"Ipv6OverTcp6", "::1", "tcp6", true}),
                         cardroll::testing::NameAfterCase());

// Reads the options back from the kernel through the connection's descriptor, so it checks what is
// in force on the socket. The kernel may report an enabled option as any nonzero value, hence the
// comparison with 0 and not with 1.
TEST(DialTcpTest, SwitchesOnKeepAliveAndNoDelay) {
  LoopbackListener listener;
  Result<NetConn> conn = NetConn::Dial("tcp", listener.address(), 0ns);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  for (auto [level, option] :
       {std::pair<int, int>{SOL_SOCKET, SO_KEEPALIVE}, std::pair<int, int>{IPPROTO_TCP, TCP_NODELAY}}) {
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(conn->fd(), level, option, &value, &size), 0);
    EXPECT_NE(value, 0) << "option " << option;
  }
}

// The error of a later read must name the local end, then "->", then the peer. The local port is
// chosen by the kernel during connect, so the test has to ask getsockname for it before it can
// build the expected text.
TEST(DialTcpTest, NamesBothEndsInLaterErrors) {
  LoopbackListener listener;
  Result<NetConn> conn = NetConn::Dial("tcp", listener.address(), 1s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(getsockname(conn->fd(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  // Nothing is ever sent by the listener's side, so the read can end only through this limit.
  conn->SetReadTimeout(10ms);
  uint8_t byte = 0;
  Result<size_t> count = conn->ReadSome(&byte, 1);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().text(), "read tcp 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "->" +
                                      listener.address() + ": i/o timeout");
}

TEST(DialTcpTest, GivesUpAtTheTimeoutWhenTheServerNeverAnswers) {
  // A listener whose queue is full leaves further handshakes unanswered.
  LoopbackListener listener("127.0.0.1", 0);
  // The vector keeps the filling sockets open until the dial is over. Closing them earlier could
  // free room in the queue and let the dial succeed.
  std::vector<nettest::Fd> fillers;
  for (int i = 0; i < 3; ++i) {
    // These sockets do not block, so connect returns at once even when its handshake gets no
    // answer. Its result is ignored because only the load on the queue matters, not which of the
    // three got through.
    fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  auto started = std::chrono::steady_clock::now();
  Result<NetConn> conn = NetConn::Dial("tcp", listener.address(), 300ms);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "dial tcp " + listener.address() + ": i/o timeout");
  // The lower bound shows that the dial really waited for its 300ms instead of failing early for
  // another reason. It sits a little below the limit to leave room for timer granularity.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 10s);  // only "it ends": room for a loaded machine
}

// A Unix socket either at a path in the file system or, with abstract set, in Linux's abstract
// namespace, which has no file. The name doubles as the last part of the socket's path.
struct UnixCase {
  std::string name;
  bool abstract;
};

class DialUnixTest : public testing::TestWithParam<UnixCase> {};

TEST_P(DialUnixTest, ConnectsToTheSocket) {
  nettest::TempDir dir;
  // Dial is given the abstract name with a leading "@". The test binds the listener with a zero
  // byte in that place, so the connection succeeds only if Dial makes the same translation.
  std::string path =
      GetParam().abstract ? "@" + dir.path() + "/" + GetParam().name : dir.path() + "/" + GetParam().name;
  nettest::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A file path is counted with its closing zero byte. An abstract name is exactly the bytes
  // within the length, so a trailing zero would belong to the name and Dial would look for another
  // socket. With sun_path at offset 2, "/tmp/d/mysql.sock" gives 2 + 17 + 1 = 20, and
  // "@/tmp/d/abstract.sock" gives 2 + 21 + 1 - 1 = 23.
  socklen_t length = offsetof(sockaddr_un, sun_path) + path.size() + 1;
  if (GetParam().abstract) {
    address.sun_path[0] = '\0';
    --length;
  }
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener.get(), 4), 0);

  Result<NetConn> conn = NetConn::Dial("unix", path, 1s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_TRUE(conn->isUnix());
  nettest::Fd accepted(accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(accepted.get(), 0);
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_FALSE(conn->WriteAll(hello, sizeof hello).error);
  char received[2] = {};
  // MSG_WAITALL makes recv wait for both bytes, so a write that arrives in two pieces does not
  // fail the test.
  ASSERT_EQ(recv(accepted.get(), received, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(received, 2), "hi");
}

INSTANTIATE_TEST_SUITE_P(Cases, DialUnixTest,
                         testing::Values(UnixCase{"mysql.sock", false}, UnixCase{"abstract.sock", true}),
                         cardroll::testing::NameAfterCase());

// A time limit that has passed before the connection is made fails the dial the same way on every
// network, also where the server listens and would take the connection at once.
TEST(DialTimeLimitTest, OneNanosecondFailsEveryNetworkAlike) {
  LoopbackListener tcpListener;
  ASSERT_TRUE(tcpListener.ok());
  nettest::TempDir dir;
  std::string socketPath = dir.path() + "/mysql.sock";
  nettest::Fd unixListener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // The whole structure is passed as the length. It was zeroed first, so the path is followed by a
  // zero byte and ends where it should.
  ASSERT_EQ(bind(unixListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(unixListener.get(), 4), 0);

  const std::pair<std::string, std::string> dials[] = {{"tcp", tcpListener.address()}, {"unix", socketPath}};
  for (const auto& [network, where] : dials) {
    SCOPED_TRACE(network);
    // This dial with ample time proves that the listener is reachable. Without it, the failure at
    // 1ns could come from a broken listener and say nothing about the limit. Nobody accepts the
    // connection; it merely waits in the queue.
    ASSERT_TRUE(NetConn::Dial(network, where, 2s).ok()) << "the listener takes a connection in time";
    Result<NetConn> conn = NetConn::Dial(network, where, 1ns);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "dial " + network + " " + where + ": i/o timeout");
    EXPECT_EQ(conn.error().kind(), ErrorKind::kDial);
  }
}

// Where the system refuses a new descriptor, the dial says so and opens nothing.
TEST(DialSystemFailureTest, NoDescriptorLeftFailsTheSocket) {
  // The listener must exist before the limit on open files is lowered, as it needs a descriptor
  // itself.
  LoopbackListener tcpListener;
  ASSERT_TRUE(tcpListener.ok());
  // The Unix path does not exist, yet the expected error is the one from creating the socket: that
  // step comes first, so the path is never looked at.
  const std::pair<std::string, std::string> dials[] = {{"tcp", tcpListener.address()},
                                                       {"unix", "/nonexistent-dir/mysql.sock"}};
  for (const auto& [network, where] : dials) {
    SCOPED_TRACE(network);
    // The lambda bounds the life of the limit to the dial alone. It is gone again before the
    // checks below run, while the result is handed out.
    Result<NetConn> conn = [&] {
      nettest::NoFreeDescriptor limit;
      EXPECT_TRUE(limit.ok()) << "the limit of open files could not be lowered";
      return NetConn::Dial(network, where, 0ns);
    }();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "dial " + network + " " + where + ": socket: " + SystemErrorText(EMFILE));
    EXPECT_EQ(conn.error().kind(), ErrorKind::kDial);
  }
}

// The waits of a dial that the system fails only rarely: each armed call fails once, on the
// connection the listener would take at once.
struct DialCallCase {
  std::string name;
  int pollError = 0;
  int getOptionError = 0;
  std::string expectedReason;  // after "dial tcp <address>: "; empty: the dial succeeds
};

class DialCallFailureTest : public testing::TestWithParam<DialCallCase> {};

TEST_P(DialCallFailureTest, EndsOrGoesOnAsTheCallSays) {
  const DialCallCase& row = GetParam();
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  nettest::FailingSocketCalls calls;
  // With no time limit the armed calls must be used up as well, which shows that such a dial also
  // waits in poll and then asks for the socket's error, instead of blocking in connect.
  for (auto timeout : {0ns, std::chrono::nanoseconds(2s)}) {
    SCOPED_TRACE(timeout.count());
    // Armed anew in each round, because a failure is consumed when it strikes. A value still set
    // after the dial means that the call was never made, which the two checks below report.
    nettest::FailingSocketCalls::armed.poll = row.pollError;
    nettest::FailingSocketCalls::armed.getOption = row.getOptionError;
    Result<NetConn> conn = NetConn::Dial("tcp", listener.address(), timeout);
    EXPECT_EQ(nettest::FailingSocketCalls::armed.poll, 0) << "the dial did not wait";
    EXPECT_EQ(nettest::FailingSocketCalls::armed.getOption, 0) << "the dial did not ask for the error";
    if (row.expectedReason.empty()) {
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      EXPECT_GE(listener.Accept().get(), 0);
      continue;
    }
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "dial tcp " + listener.address() + ": " + row.expectedReason);
    EXPECT_EQ(conn.error().kind(), ErrorKind::kDial);
  }
}

// An interrupted poll is no failure: the dial has to wait again and connect. ENOMEM from poll and
// ENOBUFS from getsockopt end it, and both are reported under "connect: " with the system's text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialCallFailureTest,
    testing::Values(DialCallCase{"PollFails", ENOMEM, 0, "connect: " + SystemErrorText(ENOMEM)},
                    DialCallCase{"PollInterrupted", EINTR, 0, ""},
                    DialCallCase{"ErrorQueryFails", 0, ENOBUFS, "connect: " + SystemErrorText(ENOBUFS)}),
    cardroll::testing::NameAfterCase());

// A resolver that answers from a table of its own, so that no query leaves the host.
class FakeResolver {
 public:
  // One object for the whole process, since Lookup is passed as a plain function pointer and has
  // no other way to its state. It also outlives a lookup thread that is still running after its
  // dial has given up.
  static FakeResolver& Get() {
    static FakeResolver instance;
    return instance;
  }

  // Stands in for getaddrinfo with the same parameters and return codes. The service argument is
  // ignored and the answers carry no port, so the dial has to supply the port itself. The host and
  // family are recorded before the outcome is chosen, which lets tests check them after failed
  // lookups too.
  static int Lookup(const char* host, const char*, const addrinfo* hints, addrinfo** result) {
    FakeResolver& self = Get();
    std::unique_lock lock(self.mutex_);
    self.askedHost_ = host;
    self.askedFamily_ = hints->ai_family;
    std::string name = host;
    if (name == "hang.test") {
      ++self.hanging_;
      // The wait gives up the mutex, so the test thread can still read the recorded values and
      // call ReleaseHanging. If the release has already happened, the predicate is true and the
      // lookup does not block at all.
      self.changed_.wait(lock, [&] { return self.released_; });
      --self.hanging_;
      // Wakes ReleaseHanging, which waits for the count to fall to zero. The mutex stays held
      // until the function returns, so the releaser cannot go on before then.
      self.changed_.notify_all();
      return EAI_AGAIN;
    }
    if (auto failure = self.failures_.find(name); failure != self.failures_.end()) {
      // errno matters only next to EAI_SYSTEM, where it carries the real reason: system.test
      // returns EAI_SYSTEM with EMFILE.
      errno = failure->second.second;
      return failure->second.first;
    }
    auto entry = self.answers_.find(name);
    if (entry == self.answers_.end()) {
      return EAI_NONAME;
    }
    // Build the answer with the real resolver from IP literals only: it never asks the network.
    // The family asked for is ignored, as a resolver may do.
    addrinfo numeric{};
    numeric.ai_flags = AI_NUMERICHOST;
    numeric.ai_socktype = SOCK_STREAM;
    addrinfo* head = nullptr;
    addrinfo* tail = nullptr;
    for (const std::string& ip : entry->second) {
      addrinfo* one = nullptr;
      if (getaddrinfo(ip.c_str(), nullptr, &numeric, &one) != 0) {
        continue;
      }
      (tail == nullptr ? head : tail->ai_next) = one;
      for (tail = one; tail->ai_next != nullptr; tail = tail->ai_next) {
      }
    }
    *result = head;
    // If no literal could be converted, the list is empty and the answer is "no such name", so
    // success always comes with at least one address.
    return head == nullptr ? EAI_NONAME : 0;
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    answers_ = {{"db.test", {"127.0.0.1"}}, {"both.test", {"::1", "127.0.0.1"}}, {"v6only.test", {"::1"}}};
    // The resolver's code and errno for names that fail otherwise than by not existing.
    failures_ = {{"again.test", {EAI_AGAIN, 0}},   {"fail.test", {EAI_FAIL, 0}},
                 {"memory.test", {EAI_MEMORY, 0}}, {"system.test", {EAI_SYSTEM, EMFILE}},
                 {"nodata.test", {EAI_NODATA, 0}}, {"family.test", {EAI_ADDRFAMILY, 0}}};
    askedHost_.clear();
    // -1 is no address family, whereas AF_UNSPEC is 0. A test that expects AF_UNSPEC therefore
    // cannot pass unless a lookup took place.
    askedFamily_ = -1;
    released_ = false;
  }

  // Lets every hanging lookup finish and waits until they have.
  void ReleaseHanging() {
    std::unique_lock lock(mutex_);
    // Stays set until the next Reset, so a lookup of hang.test that starts late returns at once.
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return hanging_ == 0; });
  }

  std::string askedHost() {
    std::lock_guard lock(mutex_);
    return askedHost_;
  }
  int askedFamily() {
    std::lock_guard lock(mutex_);
    return askedFamily_;
  }

 private:
  // Guards all the fields below. It is needed because a dial with a time limit calls Lookup on
  // another thread than the one running the test.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::map<std::string, std::pair<int, int>> failures_;
  std::string askedHost_;
  int askedFamily_ = -1;
  bool released_ = false;
  int hanging_ = 0;
};

// Puts FakeResolver in place of the system's resolver for one test. The table is reset before the
// function is swapped, so no lookup can meet the state left by an earlier test.
class DialLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeResolver::Get().Reset();
    previous_ = ReplaceLookupFunction(&FakeResolver::Lookup);
  }
  void TearDown() override {
    // Hanging lookups finish first; otherwise a thread left by a timed-out dial would stay blocked
    // and run on into later tests.
    FakeResolver::Get().ReleaseHanging();
    ReplaceLookupFunction(previous_);
  }

 private:
  LookupFunction previous_ = nullptr;
};

TEST_F(DialLookupTest, ConnectsToTheResolvedAddress) {
  LoopbackListener listener;
  for (auto timeout : {0ns, std::chrono::nanoseconds(2s)}) {
    Result<NetConn> conn = NetConn::Dial("tcp", "db.test:" + std::to_string(listener.port()), timeout);
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(FakeResolver::Get().askedHost(), "db.test");
    EXPECT_GE(listener.Accept().get(), 0);
  }
}

// Needs no check for IPv6: whether ::1 refuses the connection or is absent from the host, the
// first address fails and the dial must go on to the second.
TEST_F(DialLookupTest, TriesTheAddressesInTurn) {
  // both.test gives ::1 first, where nothing listens on the port, then 127.0.0.1.
  LoopbackListener listener;
  Result<NetConn> conn = NetConn::Dial("tcp", "both.test:" + std::to_string(listener.port()), 2s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_GE(listener.Accept().get(), 0);
}

TEST_F(DialLookupTest, ReportsTheFirstFailureWhenNoAddressConnects) {
  // Without ::1 the first address would fail with another error than "connection refused", and the
  // expected text would not fit.
  if (!nettest::Ipv6LoopbackAvailable()) {
    GTEST_SKIP() << "no ::1 on this host";
  }
  std::string port = std::to_string(nettest::ClosedPort());
  Result<NetConn> conn = NetConn::Dial("tcp", "both.test:" + port, 0ns);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "dial tcp [::1]:" + port + ": connect: connection refused");
}

TEST_F(DialLookupTest, AsksForTheNetworksFamily) {
  struct Row {
    std::string network;
    int family;
  };
  // The dials are bound to fail, as the name is not in the table; only the recorded family counts.
  // Each row expects a different value, so one left over from the row before cannot pass.
  for (const Row& row : {Row{"tcp", AF_UNSPEC}, Row{"tcp4", AF_INET}, Row{"tcp6", AF_INET6}}) {
    (void)NetConn::Dial(row.network, "nohost.invalid:3306", 0ns);
    EXPECT_EQ(FakeResolver::Get().askedFamily(), row.family) << row.network;
  }
}

TEST_F(DialLookupTest, ReportsAnUnknownHost) {
  for (auto timeout : {0ns, std::chrono::nanoseconds(2s)}) {
    Result<NetConn> conn = NetConn::Dial("tcp", "nohost.invalid:3306", timeout);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "dial tcp: lookup nohost.invalid: no such host");
  }
}

// The lookup of hang.test does not return by itself, so the dial has to leave it behind when the
// 200ms are over. The thread is let go in TearDown.
TEST_F(DialLookupTest, BoundsTheLookupByTheTimeout) {
  auto started = std::chrono::steady_clock::now();
  Result<NetConn> conn = NetConn::Dial("tcp", "hang.test:3306", 200ms);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "dial tcp hang.test:3306: i/o timeout");
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 10s);  // only "it ends": room for a loaded machine
}

TEST_F(DialLookupTest, SkipsTheResolverForIpLiterals) {
  LoopbackListener listener;
  Result<NetConn> conn = NetConn::Dial("tcp", listener.address(), 0ns);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_EQ(FakeResolver::Get().askedHost(), "");
}

// A failed lookup and the wording it must get. The error names the host without its port, unlike a
// connect error, which names the full address.
struct LookupFailureCase {
  std::string name;
  std::string network;
  std::string host;
  std::string reason;  // after "lookup <host>: "
};

// Adds the parameter through WithParamInterface because DialLookupTest already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class DialLookupFailureTest : public DialLookupTest, public testing::WithParamInterface<LookupFailureCase> {};

// With a time limit the lookup runs on a thread of its own, without one on the caller's: both
// report alike.
TEST_P(DialLookupFailureTest, NamesTheHostAndTheReason) {
  const LookupFailureCase& row = GetParam();
  for (auto timeout : {0ns, std::chrono::nanoseconds(2s)}) {
    SCOPED_TRACE(timeout.count());
    Result<NetConn> conn = NetConn::Dial(row.network, row.host + ":3306", timeout);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text(), "dial " + row.network + ": lookup " + row.host + ": " + row.reason);
    EXPECT_EQ(conn.error().kind(), ErrorKind::kDial);
  }
}

// Several resolver codes share one text: no data, no address of the family and answers of the
// wrong family all read "no such host". An IP literal of the wrong family is worded differently,
// as "no suitable address found" in the cases of DialFailureTest.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialLookupFailureTest,
    testing::Values(
        LookupFailureCase{"TryAgain", "tcp", "again.test", "temporary failure in name resolution"},
        LookupFailureCase{"NonRecoverable", "tcp", "fail.test", "non-recoverable failure in name resolution"},
        LookupFailureCase{"OutOfMemory", "tcp", "memory.test", "memory allocation failure"},
        LookupFailureCase{"SystemError", "tcp", "system.test", SystemErrorText(EMFILE)},
        LookupFailureCase{"NoAddressForTheName", "tcp", "nodata.test", "no such host"},
        LookupFailureCase{"NoAddressOfTheFamily", "tcp4", "family.test", "no such host"},
        // A resolver that answers with addresses of the other family only: tcp4 does not take them.
        LookupFailureCase{"OnlyTheOtherFamilyAnswered", "tcp4", "v6only.test", "no such host"}),
    cardroll::testing::NameAfterCase());

struct EmptyHostCase {
  std::string name;
  std::string network;
  std::string loopback;
  bool needsIpv6;
};

class DialEmptyHostTest : public DialLookupTest, public testing::WithParamInterface<EmptyHostCase> {};

// An address without a host goes to this machine's loopback address of the network's family, and
// no resolver is asked.
TEST_P(DialEmptyHostTest, DialsTheLoopbackAddressOfTheFamily) {
  const EmptyHostCase& row = GetParam();
  if (row.needsIpv6 && !nettest::Ipv6LoopbackAvailable()) {
    GTEST_SKIP() << "no ::1 on this host";
  }
  LoopbackListener listener(row.loopback);
  ASSERT_TRUE(listener.ok());
  Result<NetConn> conn = NetConn::Dial(row.network, ":" + std::to_string(listener.port()), 2s);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_GE(listener.Accept().get(), 0);
  // sockaddr_storage has room for an address of either family, so the same code serves the IPv4
  // and the IPv6 rows.
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  ASSERT_EQ(getpeername(conn->fd(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
  EXPECT_EQ(FormatSocketAddress(reinterpret_cast<sockaddr*>(&peer), length), listener.address());
  // Reset cleared the recorded host before the test, so it is still empty only if the dial made no
  // lookup.
  EXPECT_EQ(FakeResolver::Get().askedHost(), "");

  // Once nothing listens, the error names the address that was tried.
  std::string address = listener.address();
  listener.Close();
  Result<NetConn> refused = NetConn::Dial(row.network, ":" + std::to_string(listener.port()), 2s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "dial " + row.network + " " + address + ": connect: connection refused");
}

INSTANTIATE_TEST_SUITE_P(Cases, DialEmptyHostTest,
                         testing::Values(EmptyHostCase{"Tcp", "tcp", "127.0.0.1", false},
                                         EmptyHostCase{"Tcp4", "tcp4", "127.0.0.1", false},
                                         EmptyHostCase{"Tcp6", "tcp6", "::1", true}),
                         cardroll::testing::NameAfterCase());

}  // namespace
}  // namespace mysql::net
