/*
 * Exercises NetConn's reads, writes, time-outs, closing, moving and liveness probe over real local
 * sockets, without TLS. The fixture holds both ends of a unix socket pair, so a test can send,
 * stay silent or close as the peer; the TCP tests use a loopback connection, where a reset and
 * real addresses can be had. Where data or a signal must arrive during a wait, a second thread
 * first calls AwaitBlocked with the id of the reading thread. Injected failures cover what a
 * healthy system would not produce on demand.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql/net/net_conn.h"
#include "net_test_peers.h"
#include "tests/support/test_names.h"
#include "tests/support/thread_state.h"

namespace mysql::net {
namespace {

using cardroll::testing::AwaitBlocked;
using cardroll::testing::CurrentThreadId;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The connection under test on one end of a unix socket pair, the peer on the other.
class PairTest : public testing::Test {
 protected:
  // release() gives the descriptor up to conn_, so that it has a single owner. Members are built
  // in the order of their declaration, so pair_ must stay declared before conn_ for its socket to
  // exist here.
  PairTest() : conn_(NetConn::WrapSocket(pair_.ours.release(), true)) {}

  // MSG_NOSIGNAL turns a send into a closed socket into a plain error, which the assertion
  // reports, where SIGPIPE would end the test process. A failed ASSERT leaves only this helper:
  // the calling test goes on with the failure recorded.
  void peerSend(const std::string& text) {
    ASSERT_EQ(send(pair_.peer.get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // Makes a single ReadSome call and folds its outcomes into one string: the bytes read, "" for a
  // count of zero at the end of the stream, or "error: " and the error's text. With "hello"
  // waiting, a capacity of 3 gives "hel" and leaves "lo" for the next call.
  std::string readString(size_t capacity = 64) {
    std::vector<uint8_t> buffer(capacity);
    Result<size_t> count = conn_.ReadSome(buffer.data(), buffer.size());
    if (!count.ok()) {
      return "error: " + count.error().text();
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }

  nettest::SocketPair pair_;
  NetConn conn_;
};

TEST_F(PairTest, ReadsWhatIsThereThenZeroAtTheEnd) {
  peerSend("hello");
  EXPECT_EQ(readString(3), "hel");
  EXPECT_EQ(readString(), "lo");
  pair_.peer.reset();
  EXPECT_EQ(readString(), "");
  // The end of the stream is a lasting state: a further read reports it again.
  EXPECT_EQ(readString(), "");
}

struct ReadTimeoutCase {
  std::string name;
  // Zero and negative values are expected to mean no limit, so those rows need a peer that sends,
  // or the read would wait for good.
  std::chrono::nanoseconds timeout;
  bool peerSends;  // once the read waits; otherwise the peer stays silent
  bool expectData;
};

class ReadTimeoutTest : public PairTest, public testing::WithParamInterface<ReadTimeoutCase> {};

TEST_P(ReadTimeoutTest, BoundsTheWaitOnlyWhenPositive) {
  const ReadTimeoutCase& row = GetParam();
  conn_.SetReadTimeout(row.timeout);
  std::thread peer;
  if (row.peerSends) {
    // The capture's initialiser runs on the test thread and so yields the reader's id; called
    // inside the body, CurrentThreadId would name the peer thread itself.
    peer = std::thread([this, reader = CurrentThreadId()] {
      AwaitBlocked(reader);  // a read that ended at once has failed, and the test with it
      (void)send(pair_.peer.get(), "x", 1, MSG_NOSIGNAL);
    });
  }
  auto started = Clock::now();
  std::string got = readString();
  auto elapsed = Clock::now() - started;
  // Destroying a joinable std::thread ends the process, so it is joined before any check. The
  // silent row started no thread, and joinable() is false there.
  if (peer.joinable()) {
    peer.join();
  }
  if (row.expectData) {
    EXPECT_EQ(got, "x");
  } else {
    EXPECT_EQ(got, "error: read unix @->@: i/o timeout");
    // The slack lets a wait that ends slightly early by this clock still pass: with a limit of
    // 100ms, anything from 95ms on is accepted.
    EXPECT_GE(elapsed, row.timeout - 5ms);
    EXPECT_LT(elapsed, row.timeout + 10s);  // only "it ends": room for a loaded machine
  }
}

// The 30s row ends as soon as its byte comes, so it costs no more time than the unbounded ones;
// only the silent row waits its limit out.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTimeoutTest,
                         testing::Values(ReadTimeoutCase{"unbounded", 0ns, true, true},
                                         ReadTimeoutCase{"negative", -1s, true, true},
                                         ReadTimeoutCase{"data in time", 30s, true, true},
                                         ReadTimeoutCase{"silent peer", std::chrono::nanoseconds(100ms),
                                                         false, false}),
                         cardroll::testing::NameAfterCase());

TEST_F(PairTest, ReadTimeoutIsBrokenConnection) {
  conn_.SetReadTimeout(20ms);
  uint8_t byte = 0;
  Result<size_t> count = conn_.ReadSome(&byte, 1);
  ASSERT_FALSE(count.ok());
  EXPECT_TRUE(count.error().breaksConnection());
}

TEST_F(PairTest, SetsTheReadDeadlineAfreshForEachCall) {
  // Each byte comes well within the limit (a second to spare), all of them together do not. The
  // pause is the time that passes, not an ordering: it starts once the read waits.
  conn_.SetReadTimeout(1500ms);
  std::thread peer([this, reader = CurrentThreadId()] {
    // Five pauses of 500ms add up to 2.5s, past the limit of 1.5s, though each single gap stays a
    // second below it. A deadline set once for all the calls would pass at about the third byte.
    for (int i = 0; i < 5; ++i) {
      AwaitBlocked(reader);
      std::this_thread::sleep_for(500ms);
      (void)send(pair_.peer.get(), "x", 1, MSG_NOSIGNAL);
    }
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(readString(1), "x") << "byte " << i;
  }
  peer.join();
}

// Set by the signal handler and polled by the peer thread. It lives at namespace scope because a
// handler receives nothing but the signal number.
std::atomic<bool> signalled{false};
void noteSignal(int) { signalled = true; }

TEST_F(PairTest, ASignalDoesNotEndTheWait) {
  struct sigaction action {};
  action.sa_handler = noteSignal;  // without SA_RESTART: the wait sees EINTR
  struct sigaction previous {};
  // Signal actions belong to the whole process, so the old one is kept and put back at the end;
  // otherwise later tests would run with this handler installed.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  conn_.SetReadTimeout(2s);
  signalled = false;
  pthread_t reader = pthread_self();
  std::thread peer([this, reader, tid = CurrentThreadId()] {
    AwaitBlocked(tid);
    // The signal is aimed at the reading thread. One sent to the process could be delivered to
    // another thread and leave the wait undisturbed.
    pthread_kill(reader, SIGUSR1);
    while (!signalled) std::this_thread::yield();
    // The loop on the flag has to come first: without it, this could still see the wait from
    // before the signal, and the byte could arrive before the interruption.
    AwaitBlocked(tid);  // waiting again after the interruption, or the read has failed
    (void)send(pair_.peer.get(), "x", 1, MSG_NOSIGNAL);
  });
  EXPECT_EQ(readString(), "x");
  peer.join();
  EXPECT_TRUE(signalled);
  sigaction(SIGUSR1, &previous, nullptr);
}

// Fills the peer's receive buffer and our send buffer while the peer never reads.
TEST_F(PairTest, WriteTimeoutReportsHowMuchWentOut) {
  conn_.SetWriteTimeout(100ms);
  // 16 << 20 bytes are 16 MiB. Should the buffers ever take all of it, the write would not time
  // out and the checks below would fail.
  std::vector<uint8_t> data(16 << 20, 'a');
  auto started = Clock::now();
  NetConn::WriteOutcome outcome = conn_.WriteAll(data.data(), data.size());
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->text(), "write unix @->@: i/o timeout");
  EXPECT_TRUE(outcome.error->breaksConnection());
  EXPECT_GE(elapsed, 95ms);
  EXPECT_LT(elapsed, 10s);  // only "it ends": room for a loaded machine
  ASSERT_GT(outcome.written, 0u);
  ASSERT_LT(outcome.written, data.size());

  // Exactly the bytes counted as written reach the peer.
  ASSERT_TRUE(conn_.Close().ok());
  size_t received = 0;
  char buffer[65536];
  ssize_t count = 0;
  // Closing our end is what lets this loop finish: recv hands out the buffered bytes and then
  // returns zero. With the connection still open it would block after the last byte.
  while ((count = recv(pair_.peer.get(), buffer, sizeof buffer, 0)) > 0) {
    received += static_cast<size_t>(count);
  }
  EXPECT_EQ(received, outcome.written);
}

TEST_F(PairTest, WritesEverythingToAReadingPeer) {
  std::vector<uint8_t> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) {
    // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. As 7 is odd, the pattern
    // runs through all 256 values before it repeats, and a piece lost or doubled shows up unless
    // its length is a multiple of 256.
    data[i] = static_cast<uint8_t>(i * 7);
  }
  std::vector<uint8_t> received;
  // The peer drains from a thread of its own because 4 MiB may not fit into the socket buffers; a
  // peer that read only after WriteAll returned could leave the write stuck.
  std::thread peer([&] {
    char buffer[65536];
    ssize_t count = 0;
    while ((count = recv(pair_.peer.get(), buffer, sizeof buffer, 0)) > 0) {
      received.insert(received.end(), buffer, buffer + count);
    }
  });
  conn_.SetWriteTimeout(5s);
  NetConn::WriteOutcome outcome = conn_.WriteAll(data.data(), data.size());
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(outcome.written, data.size());
  ASSERT_TRUE(conn_.Close().ok());
  // The peer's loop ends only at the end of the stream, so this join relies on the Close before
  // it.
  peer.join();
  EXPECT_EQ(received, data);
}

// With the default action, SIGPIPE would end the process before the checks run; getting as far as
// the error text shows that the write raised no signal.
TEST_F(PairTest, WriteToAClosedPeerFailsWithoutASignal) {
  pair_.peer.reset();
  const uint8_t data[] = {1, 2, 3};
  NetConn::WriteOutcome outcome = conn_.WriteAll(data, sizeof data);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->text(), "write unix @->@: broken pipe");
  EXPECT_EQ(outcome.written, 0u);
}

// A send or receive that the system interrupts is made again; nothing is lost or doubled.
TEST_F(PairTest, InterruptedSendsAndReceivesAreMadeAgain) {
  // Must stay in scope for the whole test: its constructor puts the replaced calls in place and
  // its destructor takes them out again.
  nettest::FailingSocketCalls calls;
  nettest::FailingSocketCalls::armed.send = EINTR;
  nettest::FailingSocketCalls::armed.receive = EINTR;
  const uint8_t data[] = {'a', 'b', 'c'};
  NetConn::WriteOutcome outcome = conn_.WriteAll(data, sizeof data);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.written, sizeof data);
  char received[4] = {};
  // The buffer has room for a fourth byte, so a send that was doubled would show as a count above
  // 3.
  ASSERT_EQ(recv(pair_.peer.get(), received, sizeof received, 0), 3);
  EXPECT_EQ(std::string(received, 3), "abc");
  peerSend("xyz");
  EXPECT_EQ(readString(), "xyz");
  // Zero means that the armed failure was used up. Without these two checks the test could pass
  // though no call had been interrupted.
  EXPECT_EQ(nettest::FailingSocketCalls::armed.send, 0);
  EXPECT_EQ(nettest::FailingSocketCalls::armed.receive, 0);
}

// A wait for data that the system fails (other than by a signal) breaks the connection.
TEST_F(PairTest, AFailedWaitBreaksTheConnection) {
  nettest::FailingSocketCalls calls;
  // Nothing has been sent, so the read cannot finish without a wait, and the wait is what fails.
  nettest::FailingSocketCalls::armed.poll = ENOMEM;
  uint8_t byte = 0;
  Result<size_t> count = conn_.ReadSome(&byte, 1);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().text(), "read unix @->@: " + SystemErrorText(ENOMEM));
  EXPECT_TRUE(count.error().breaksConnection());
}

TEST_F(PairTest, CloseIsIdempotentAndEndsUse) {
  EXPECT_TRUE(conn_.isOpen());
  EXPECT_TRUE(conn_.Close().ok());
  EXPECT_TRUE(conn_.Close().ok());
  EXPECT_FALSE(conn_.isOpen());
  EXPECT_EQ(readString(), "error: read unix @->@: use of closed network connection");
  const uint8_t byte = 0;
  NetConn::WriteOutcome outcome = conn_.WriteAll(&byte, 1);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.written, 0u);
  EXPECT_FALSE(conn_.CheckLiveness().ok());
  // The peer sees the end of the stream.
  char buffer[1];
  EXPECT_EQ(recv(pair_.peer.get(), buffer, 1, 0), 0);
}

TEST_F(PairTest, MovingHandsTheSocketOver) {
  NetConn moved(std::move(conn_));
  EXPECT_FALSE(conn_.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_TRUE(moved.isOpen());
  peerSend("z");
  uint8_t byte = 0;
  Result<size_t> count = moved.ReadSome(&byte, 1);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(byte, 'z');
  // The temporary pair closes its peer end when this statement is over, while the released socket
  // lives on in target. The assignment below therefore meets a target that already holds an open
  // socket.
  NetConn target = NetConn::WrapSocket(nettest::SocketPair().ours.release(), true);
  target = std::move(moved);
  EXPECT_TRUE(target.isOpen());
}

std::string tcpDescription(int fd) {
  auto text = [](const sockaddr_in& address) {
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(address.sin_port));
  };
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t size = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  // The length is an input as well as a result, so it is set again before the second call.
  size = sizeof remote;
  getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size);
  return "tcp " + text(local) + "->" + text(remote);
}

TEST(TcpIoTest, AResetNamesBothEndsAndTheSystemReason) {
  nettest::TcpPair pair;
  ASSERT_GE(pair.server.get(), 0);
  std::string description = tcpDescription(pair.client.get());
  NetConn conn = NetConn::WrapSocket(pair.client.release(), false);
  nettest::CloseWithReset(pair.server);
  uint8_t byte = 0;
  conn.SetReadTimeout(30s);  // the reset ends the wait, whether it came before the read or during it
  Result<size_t> count = conn.ReadSome(&byte, 1);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().text(), "read " + description + ": connection reset by peer");
  EXPECT_TRUE(count.error().breaksConnection());
}

enum class PeerState { kIdle, kClosed, kDataWaiting, kReset };

struct LivenessCase {
  std::string name;
  PeerState state;
  std::optional<std::string> expected;  // none: alive
};

class LivenessTest : public testing::TestWithParam<LivenessCase> {};

TEST_P(LivenessTest, ProbesWithoutConsuming) {
  nettest::TcpPair pair;
  ASSERT_GE(pair.server.get(), 0);
  // The number is kept for the poll below, because release() leaves pair.client without it. conn
  // remains the owner.
  int client = pair.client.get();
  NetConn conn = NetConn::WrapSocket(pair.client.release(), false);
  switch (GetParam().state) {
    case PeerState::kIdle:
      break;
    case PeerState::kClosed:
      pair.server.reset();
      break;
    case PeerState::kDataWaiting:
      ASSERT_EQ(send(pair.server.get(), "!", 1, 0), 1);
      break;
    case PeerState::kReset:
      nettest::CloseWithReset(pair.server);
      break;
  }
  // An idle peer gives poll nothing to report, so that case would only run into the 30 s limit.
  if (GetParam().state != PeerState::kIdle) {
    // The peer's end, data or reset has arrived once the socket reports it (poll consumes nothing).
    pollfd arrived{client, POLLIN | POLLRDHUP, 0};
    // POLLERR and POLLHUP are reported without being asked for, so a reset ends this wait too.
    // Without the wait, the probe could run before the event had arrived and find the connection
    // alive.
    ASSERT_EQ(poll(&arrived, 1, 30000), 1);
  }
  auto started = Clock::now();
  Status alive = conn.CheckLiveness();
  EXPECT_LT(Clock::now() - started, 5s);  // a probe that waited would wait for good
  if (GetParam().expected) {
    ASSERT_FALSE(alive.ok());
    EXPECT_EQ(alive.error().text(), *GetParam().expected);
  } else {
    EXPECT_TRUE(alive.ok()) << alive.error().text();
  }
  // The byte that made the probe fail is still there to be read, which shows that the probe looked
  // without taking it.
  if (GetParam().state == PeerState::kDataWaiting) {
    uint8_t byte = 0;
    Result<size_t> count = conn.ReadSome(&byte, 1);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(byte, '!');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LivenessTest,
    testing::Values(LivenessCase{"alive", PeerState::kIdle, std::nullopt},
                    LivenessCase{"closed", PeerState::kClosed, "EOF"},
                    LivenessCase{"data", PeerState::kDataWaiting, "unexpected read from socket"},
                    LivenessCase{"reset", PeerState::kReset, "connection reset by peer"}),
    cardroll::testing::NameAfterCase());

TEST(LivenessIdleTest, SendsNothing) {
  nettest::TcpPair pair;
  ASSERT_GE(pair.server.get(), 0);
  NetConn conn = NetConn::WrapSocket(pair.client.release(), false);
  ASSERT_TRUE(conn.CheckLiveness().ok());
  char byte = 0;
  // MSG_DONTWAIT turns an empty queue into EAGAIN at once. A probe that had written something
  // would give a byte here, and one that had closed the socket would give 0.
  EXPECT_EQ(recv(pair.server.get(), &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace mysql::net
