/*
 * Checks NetConn's TLS client against local peers: which certificates and protocol versions it
 * takes, and how data, time-outs, closes, interrupted calls and failed allocations come through.
 * The certificates come from one set built once per process and trusted through environment
 * variables, which must be set before the first verification loads the roots. A typical test
 * starts a TlsTestServer, dials it in plain TCP, upgrades the connection with StartTls and then
 * asks Finish what the server saw. Finish joins the server thread, so by then the client must have
 * closed or the server must be one that ends by itself.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql/net/net_conn.h"
#include "net_test_peers.h"
#include "tests/support/openssl_allocations.h"
#include "tests/support/test_names.h"
#include "tests/support/thread_state.h"

namespace mysql::net {
namespace {

using namespace std::chrono_literals;
using nettest::CertificateRequest;
using nettest::Credential;
using nettest::TlsTestServer;

// A test CA, trusted through SSL_CERT_FILE, and the server certificates the cases use.
struct TestPki {
  nettest::TempDir dir;
  // Members are built in the order of their declaration, so the CA must stay above the
  // certificates it signs.
  Credential ca = nettest::MakeCredential({"cardroll test CA", "", true});
  Credential localhost = nettest::MakeCredential({"localhost", "DNS:localhost"}, &ca);
  Credential loopbackIp = nettest::MakeCredential({"127.0.0.1", "IP:127.0.0.1"}, &ca);
  // Valid from two hours ago to one hour ago. The name and the issuer are good, so the date is the
  // only reason to refuse it.
  Credential expired = nettest::MakeCredential({"localhost", "DNS:localhost", false, -7200, -3600}, &ca);
  // Made without an issuer and signed with its own key, so it leads to no trusted root, although
  // its name matches.
  Credential selfSigned = nettest::MakeCredential({"localhost", "DNS:localhost"});
  // The subject's common name counts only when the alternative names hold no DNS name.
  Credential commonNameOnly = nettest::MakeCredential({"localhost", ""}, &ca);
  Credential commonNameBesideOtherDns = nettest::MakeCredential({"localhost", "DNS:other.example"}, &ca);

  TestPki() {
    std::string caFile = dir.path() + "/ca.pem";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is announced.
    std::ofstream(caFile) << nettest::CertificatePem(ca.cert.get());
    // Only the test CA is trusted: the system's roots stay out of the way.
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    // OpenSSL looks certificates up in a directory by names made from a hash of the subject;
    // ca.pem is no such name, so this setting adds no root.
    setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
  }
};

class TlsTest : public testing::Test {
 protected:
  // One for the whole process: the trusted roots are loaded once, on the first verification.
  static void SetUpTestSuite() {
    // Each fixture derived from this one forms suites of its own and runs this again, but the
    // static is built only the first time. A second CA would not match the roots already loaded.
    static TestPki shared;
    pki_ = &shared;
  }

  static NetConn dial(const std::string& address) {
    Result<NetConn> conn = NetConn::Dial("tcp", address, 2s);
    EXPECT_TRUE(conn.ok()) << conn.error().text();
    NetConn dialled = std::move(*conn);
    // These limits bound the handshake as well, so a fault ends in an error instead of a hang.
    // Tests that measure a time-out set their own afterwards.
    dialled.SetReadTimeout(5s);
    dialled.SetWriteTimeout(5s);
    return dialled;
  }

  static TestPki* pki_;
};

TestPki* TlsTest::pki_ = nullptr;

// Runs during static initialisation, before main, because the counting has to be in place before
// OpenSSL's first allocation. TlsOutOfMemoryTest asserts the result.
const bool kAllocationsCounted = cardroll::testing::OpenSslAllocations::Install();

enum class Cert {
  kLocalhost,
  kLoopbackIp,
  kExpired,
  kSelfSigned,
  kCommonNameOnly,
  kCommonNameBesideOtherDns
};

struct HandshakeCase {
  std::string name;
  Cert cert;
  TlsMode mode;
  std::optional<std::string> serverName;
  std::optional<std::string> error;        // none: the handshake succeeds
  std::optional<std::string> sniExpected;  // none: no SNI
};

class TlsHandshakeTest : public TlsTest, public testing::WithParamInterface<HandshakeCase> {
 protected:
  // The self-signed case breaks out to the final return. That leaves the switch without a default
  // label, so the compiler can still warn about an enumerator that is not handled.
  static const Credential& credential(Cert cert) {
    switch (cert) {
      case Cert::kLocalhost:
        return pki_->localhost;
      case Cert::kLoopbackIp:
        return pki_->loopbackIp;
      case Cert::kExpired:
        return pki_->expired;
      case Cert::kCommonNameOnly:
        return pki_->commonNameOnly;
      case Cert::kCommonNameBesideOtherDns:
        return pki_->commonNameBesideOtherDns;
      case Cert::kSelfSigned:
        break;
    }
    return pki_->selfSigned;
  }
};

TEST_P(TlsHandshakeTest, VerifiesAsTheModeSays) {
  const HandshakeCase& row = GetParam();
  // Only the credential is given; the other options keep their defaults, TLS 1.2 up to the
  // library's highest and an echoing server.
  TlsTestServer server({&credential(row.cert)});
  NetConn conn = dial(server.address());
  Status status = conn.StartTls(row.mode, row.serverName);
  if (row.error) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), *row.error);
    EXPECT_TRUE(status.error().breaksConnection());
    EXPECT_FALSE(conn.isTls());
  } else {
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_TRUE(conn.isTls());
  }
  (void)conn.Close();
  // The connection is closed first because the echoing server reads until its client is gone;
  // joined with the connection open, it would hold the test up until its own five-second limit.
  TlsTestServer::Seen seen = server.Finish();
  // A server that took no connection has no record of a server name to compare.
  if (!seen.accepted) {
    return;
  }
  EXPECT_EQ(seen.sniSent, row.sniExpected.has_value());
  if (row.sniExpected) {
    EXPECT_EQ(seen.serverName, *row.sniExpected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsHandshakeTest,
    testing::Values(
        HandshakeCase{"verified_name", Cert::kLocalhost, TlsMode::kVerify, "localhost", std::nullopt,
                      "localhost"},
        HandshakeCase{"verified_ip", Cert::kLoopbackIp, TlsMode::kVerify, "127.0.0.1", std::nullopt,
                      std::nullopt},
        HandshakeCase{"ip_against_name_certificate", Cert::kLocalhost, TlsMode::kVerify, "127.0.0.1",
                      "tls: certificate verify failed: IP address mismatch", std::nullopt},
        HandshakeCase{"other_name", Cert::kLocalhost, TlsMode::kVerify, "db.example",
                      "tls: certificate verify failed: hostname mismatch", "db.example"},
        HandshakeCase{"name_against_ip_certificate", Cert::kLoopbackIp, TlsMode::kVerify, "localhost",
                      "tls: certificate verify failed: hostname mismatch", "localhost"},
        HandshakeCase{"common_name_without_dns_names", Cert::kCommonNameOnly, TlsMode::kVerify, "localhost",
                      std::nullopt, "localhost"},
        HandshakeCase{"other_name_against_common_name", Cert::kCommonNameOnly, TlsMode::kVerify, "db.example",
                      "tls: certificate verify failed: hostname mismatch", "db.example"},
        HandshakeCase{"common_name_beside_a_dns_name", Cert::kCommonNameBesideOtherDns, TlsMode::kVerify,
                      "localhost", "tls: certificate verify failed: hostname mismatch", "localhost"},
        HandshakeCase{"expired", Cert::kExpired, TlsMode::kVerify, "localhost",
                      "tls: certificate verify failed: certificate has expired", "localhost"},
        HandshakeCase{"untrusted", Cert::kSelfSigned, TlsMode::kVerify, "localhost",
                      "tls: certificate verify failed: self-signed certificate", "localhost"},
        HandshakeCase{"no_name", Cert::kLocalhost, TlsMode::kVerify, std::nullopt,
                      "tls: no server name to verify the certificate against", std::nullopt},
        HandshakeCase{"empty_name", Cert::kLocalhost, TlsMode::kVerify, "",
                      "tls: no server name to verify the certificate against", std::nullopt},
        HandshakeCase{"skip_verify_self_signed", Cert::kSelfSigned, TlsMode::kSkipVerify, "localhost",
                      std::nullopt, std::nullopt},
        HandshakeCase{"skip_verify_expired", Cert::kExpired, TlsMode::kSkipVerify, std::nullopt, std::nullopt,
                      std::nullopt}),
    cardroll::testing::NameAfterCase());

struct VersionCase {
  std::string name;
  int serverMin;
  int serverMax;
  std::optional<std::string> negotiated;  // none: the client refuses
};

class TlsVersionTest : public TlsTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersionTest, OffersTls12And13Only) {
  const VersionCase& row = GetParam();
  TlsTestServer server({&pki_->localhost, row.serverMin, row.serverMax});
  NetConn conn = dial(server.address());
  Status status = conn.StartTls(TlsMode::kVerify, "localhost");
  // The conditional avoids asking a successful status for its error when the message is built.
  EXPECT_EQ(status.ok(), row.negotiated.has_value()) << (status.ok() ? "" : status.error().text());
  (void)conn.Close();
  TlsTestServer::Seen seen = server.Finish();
  if (row.negotiated) {
    EXPECT_EQ(seen.version, *row.negotiated);
  } else {
    EXPECT_FALSE(seen.handshakeDone);
    // rfind with position 0 is a test for a prefix: it gives 0 when the text begins with "tls: "
    // and npos otherwise. The rest of the wording is left open.
    EXPECT_EQ(status.error().text().rfind("tls: ", 0), 0u) << status.error().text();
  }
}

// Equal bounds pin the server to one version, and a maximum of 0 leaves the top open, where both
// sides settle on TLS 1.3. The server of the last row shares no version with the client, so its
// handshake must not complete.
INSTANTIATE_TEST_SUITE_P(Cases, TlsVersionTest,
                         testing::Values(VersionCase{"tls12", TLS1_2_VERSION, TLS1_2_VERSION, "TLSv1.2"},
                                         VersionCase{"tls13", TLS1_3_VERSION, TLS1_3_VERSION, "TLSv1.3"},
                                         VersionCase{"highest", TLS1_2_VERSION, 0, "TLSv1.3"},
                                         VersionCase{"tls11", TLS1_1_VERSION, TLS1_1_VERSION, std::nullopt}),
                         cardroll::testing::NameAfterCase());

class TlsTrafficTest : public TlsTest, public testing::WithParamInterface<int> {};

TEST_P(TlsTrafficTest, CarriesDataBothWays) {
  TlsTestServer server({&pki_->localhost, GetParam(), GetParam()});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  // A TLS record carries at most 16384 bytes of plain text, so this message takes at least 7
  // records, and at least 13 reads into the 8192-byte buffer below.
  std::string message(100000, 'm');
  NetConn::WriteOutcome outcome =
      conn.WriteAll(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.written, message.size());
  std::string echoed;
  uint8_t buffer[8192];
  while (echoed.size() < message.size()) {
    Result<size_t> count = conn.ReadSome(buffer, sizeof buffer);
    ASSERT_TRUE(count.ok()) << count.error().text();
    // Zero means the end of the stream; without this check the loop would go on for ever, as
    // echoed would not grow.
    ASSERT_GT(*count, 0u);
    echoed.append(reinterpret_cast<const char*>(buffer), *count);
  }
  EXPECT_EQ(echoed, message);
  // The whole echo has been read by now, so the probe should find no unexpected data on the
  // socket.
  EXPECT_TRUE(conn.CheckLiveness().ok());
  (void)conn.Close();
  EXPECT_TRUE(server.Finish().handshakeDone);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsTrafficTest, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const testing::TestParamInfo<int>& info) {
                           // A bare int has no name to offer, so the test's suffix is chosen here.
                           return info.param == TLS1_2_VERSION ? "tls12" : "tls13";
                         });

TEST_F(TlsTest, ReadsTheEndOfTheStreamAfterTheServerCloses) {
  TlsTestServer server({&pki_->localhost, TLS1_2_VERSION, 0, TlsTestServer::After::kClose});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  // Once the server thread has been joined, its socket is closed, so the read meets the end of the
  // stream instead of racing it.
  server.Finish();
  uint8_t buffer[16];
  Result<size_t> count = conn.ReadSome(buffer, sizeof buffer);
  ASSERT_TRUE(count.ok()) << count.error().text();
  // This server closes without a close_notify, and the read still reports a plain end, a count of
  // zero, and no error.
  EXPECT_EQ(*count, 0u);
  Status alive = conn.CheckLiveness();
  ASSERT_FALSE(alive.ok());
  EXPECT_EQ(alive.error().text(), "EOF");
}

TEST_F(TlsTest, ReadTimeoutAppliesThroughTls) {
  TlsTestServer server({&pki_->localhost, TLS1_2_VERSION, 0, TlsTestServer::After::kSilent});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  // Set only after StartTls: the read time-out bounds the handshake too, and a slow machine could
  // need more than 100ms for that.
  conn.SetReadTimeout(100ms);
  auto started = std::chrono::steady_clock::now();
  uint8_t buffer[16];
  Result<size_t> count = conn.ReadSome(buffer, sizeof buffer);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(count.ok());
  // "read tcp " is nine characters long. The port of the client differs from run to run, so only
  // the start and the end of the text are compared.
  EXPECT_EQ(count.error().text().substr(0, 9), "read tcp ");
  EXPECT_TRUE(count.error().text().ends_with(": i/o timeout")) << count.error().text();
  EXPECT_LT(elapsed, 10s);  // only "it ends": room for a loaded machine
  (void)conn.Close();
}

TEST_F(TlsTest, HandshakeIsBoundedByTheReadTimeout) {
  // The peer accepts and then says nothing at all.
  nettest::LoopbackListener listener;
  NetConn conn = dial(listener.address());
  // Must stay in scope until the check is over: closing it would end the handshake with an end of
  // stream instead of the time-out.
  nettest::Fd accepted = listener.Accept();
  conn.SetReadTimeout(150ms);
  auto started = std::chrono::steady_clock::now();
  Status status = conn.StartTls(TlsMode::kSkipVerify, std::nullopt);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().text().starts_with("read tcp 127.0.0.1:")) << status.error().text();
  EXPECT_TRUE(status.error().text().ends_with(": i/o timeout")) << status.error().text();
  // Ten milliseconds below the limit of 150ms are allowed for a wait that ends slightly early by
  // this clock.
  EXPECT_GE(elapsed, 140ms);
  EXPECT_LT(elapsed, 10s);  // only "it ends": room for a loaded machine
}

TEST_F(TlsTest, APeerThatIsNoTlsServerFailsTheHandshake) {
  nettest::LoopbackListener listener;
  NetConn conn = dial(listener.address());
  nettest::Fd accepted = listener.Accept();
  std::thread peer([&] {
    // The hello is taken in before the reply and the close. Closing a socket with unread bytes
    // makes the system send a reset, which could overtake the reply.
    char buffer[4096];
    (void)recv(accepted.get(), buffer, sizeof buffer, 0);
    const char reply[] = "this is not TLS at all\n";
    (void)send(accepted.get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
    accepted.reset();
  });
  Status status = conn.StartTls(TlsMode::kSkipVerify, std::nullopt);
  peer.join();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().text().starts_with("tls: ")) << status.error().text();
}

// A server that takes nothing for a while: the writes wait for room, each wait bounded by the write
// time-out, until the server reads again or the time is up.
struct StalledWriteCase {
  std::string name;
  bool serverReadsAgain;
};

class TlsStalledWriteTest : public TlsTest, public testing::WithParamInterface<StalledWriteCase> {};

TEST_P(TlsStalledWriteTest, WaitsForRoomWithinTheWriteTimeout) {
  const StalledWriteCase& row = GetParam();
  // TLS 1.2: a 1.3 server's session tickets would wait unread at the client, whose close then
  // resets the connection before the server has read everything.
  TlsTestServer server({&pki_->localhost, TLS1_2_VERSION, TLS1_2_VERSION, TlsTestServer::After::kStall});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  // 30s is only a ceiling, since a released server soon makes room; 100ms is meant to run out
  // while the server is still held.
  conn.SetWriteTimeout(row.serverReadsAgain ? 30s : 100ms);
  // More than the socket buffers of both ends hold.
  std::vector<uint8_t> data(16 << 20, 'w');
  std::thread releaser;
  if (row.serverReadsAgain) {
    releaser = std::thread([&server, writer = cardroll::testing::CurrentThreadId()] {
      // The server is let go only once the writing thread is blocked, so this row does test a
      // write that had to wait for room. The id is taken in the capture, on the test thread.
      cardroll::testing::AwaitBlocked(writer);
      server.Release();
    });
  }
  NetConn::WriteOutcome outcome = conn.WriteAll(data.data(), data.size());
  if (releaser.joinable()) {
    releaser.join();
  }
  if (row.serverReadsAgain) {
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    EXPECT_EQ(outcome.written, data.size());
    ASSERT_TRUE(conn.Close().ok());
    // The server stores its count only after its reading loop has ended, which takes the Close
    // above; Finish then waits for that and returns the final figure.
    EXPECT_EQ(server.Finish().bytesRead, data.size());
    return;
  }
  // The server is still held here. On leaving the test, conn is destroyed before server, whose
  // destructor sets the stop flag, releases its thread and joins it.
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->text().starts_with("write tcp 127.0.0.1:")) << outcome.error->text();
  EXPECT_TRUE(outcome.error->text().ends_with(": i/o timeout")) << outcome.error->text();
  EXPECT_EQ(outcome.error->kind(), ErrorKind::kTimeout);
  // A partial count: some bytes went out before the buffers filled, and the caller is told how
  // many along with the error.
  EXPECT_GT(outcome.written, 0u);
  EXPECT_LT(outcome.written, data.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsStalledWriteTest,
                         testing::Values(StalledWriteCase{"ServerReadsAgain", true},
                                         StalledWriteCase{"WriteTimeoutPasses", false}),
                         cardroll::testing::NameAfterCase());

// After the server's close_notify and close, a write cannot go on: it fails as a write into a
// closed socket does, rather than counting nothing as sent and trying again for ever.
TEST_F(TlsTest, AWriteAfterTheServerHasClosedIsABrokenPipe) {
  TlsTestServer server({&pki_->localhost, TLS1_3_VERSION, 0, TlsTestServer::After::kCloseNotify});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  server.Finish();
  uint8_t buffer[16];
  Result<size_t> count = conn.ReadSome(buffer, sizeof buffer);
  ASSERT_TRUE(count.ok()) << count.error().text();
  // Reading up to the zero makes the client take in the close_notify before it writes.
  ASSERT_EQ(*count, 0u);
  // A first small write into a connection that the other side has closed can still succeed,
  // because the kernel takes the bytes before the reset comes back. A large block keeps the write
  // going until it meets the failure.
  std::vector<uint8_t> data(16 << 20, 'w');
  NetConn::WriteOutcome outcome = conn.WriteAll(data.data(), data.size());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->text().starts_with("write tcp 127.0.0.1:")) << outcome.error->text();
  EXPECT_TRUE(outcome.error->text().ends_with(": " + SystemErrorText(EPIPE))) << outcome.error->text();
  EXPECT_TRUE(outcome.error->breaksConnection());
}

// A send or receive that the system interrupts is made again; nothing is lost or doubled.
TEST_F(TlsTest, InterruptedSendsAndReceivesAreMadeAgain) {
  TlsTestServer server({&pki_->localhost, TLS1_3_VERSION, 0, TlsTestServer::After::kEcho});
  NetConn conn = dial(server.address());
  ASSERT_TRUE(conn.StartTls(TlsMode::kVerify, "localhost").ok());
  // Put in place after StartTls, so the armed failures meet the message and not the handshake. The
  // server thread is unaffected, as it goes through OpenSSL's own socket calls.
  nettest::FailingSocketCalls calls;
  nettest::FailingSocketCalls::armed.send = EINTR;
  nettest::FailingSocketCalls::armed.receive = EINTR;
  const std::string message = "interrupted twice";
  NetConn::WriteOutcome outcome =
      conn.WriteAll(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.written, message.size());
  EXPECT_EQ(nettest::FailingSocketCalls::armed.send, 0) << "the send was not interrupted";
  std::string echoed;
  uint8_t buffer[256];
  // The echo may come back in pieces, so the reads are repeated until the length is reached; a
  // doubled piece would then show in the comparison.
  while (echoed.size() < message.size()) {
    Result<size_t> count = conn.ReadSome(buffer, sizeof buffer);
    ASSERT_TRUE(count.ok()) << count.error().text();
    ASSERT_GT(*count, 0u);
    echoed.append(reinterpret_cast<const char*>(buffer), *count);
  }
  EXPECT_EQ(echoed, message);
  EXPECT_EQ(nettest::FailingSocketCalls::armed.receive, 0) << "the receive was not interrupted";
  (void)conn.Close();
}

// A unix socket whose peer has gone refuses the hello at once: the process must not die of
// SIGPIPE, and the handshake ends as over TCP, where the write is taken and the read finds the end.
TEST_F(TlsTest, AHelloIntoAClosedUnixSocketEndsTheHandshakeAsAnEndOfStream) {
  nettest::SocketPair pair;
  // Closed before StartTls, so the very first write of the handshake finds no peer.
  pair.peer.reset();
  NetConn conn = NetConn::WrapSocket(pair.ours.release(), true);
  Status status = conn.StartTls(TlsMode::kSkipVerify, std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "tls: unexpected EOF during handshake");
}

// Memory that runs out at any of the client's allocations in the handshake, whichever step meets
// it (the hello, the server's certificate, its verification), gives the error for memory.
class TlsOutOfMemoryTest : public TlsTest, public testing::WithParamInterface<TlsMode> {};

TEST_P(TlsOutOfMemoryTest, EveryFailedAllocationGivesTheErrorForMemory) {
  // Unless the counting is in place, no allocation can be made to fail and the rounds below would
  // prove nothing.
  ASSERT_TRUE(kAllocationsCounted) << "OpenSSL allocated before the test could count its allocations";
  using cardroll::testing::OpenSslAllocations;
  std::optional<std::string> name =
      GetParam() == TlsMode::kVerify ? std::optional<std::string>("localhost") : std::nullopt;
  size_t failures = 0;
  // The first round has all the memory it needs: the shared context and the trusted roots are made
  // once, and stay failed once they have failed.
  for (size_t first = 0, round = 0;; ++round) {
    // A bound on the search: if every round kept meeting a failure, the loop would not end by
    // itself.
    ASSERT_LT(first, 100000u) << "no end of allocations";
    // Every round needs a new server and connection, because a failed handshake cannot be taken up
    // again and each server takes one client.
    TlsTestServer server({&pki_->localhost, TLS1_2_VERSION, 0, TlsTestServer::After::kClose});
    NetConn conn = dial(server.address());
    // Round 0 runs unarmed. Round 1 then starts failing at allocation 0, round 2 at allocation 1,
    // and so on, so each step of the handshake gets its turn. first has already moved on when the
    // messages below are built, hence their first - 1.
    if (round > 0) OpenSslAllocations::FailFrom(first++);
    Status status = conn.StartTls(GetParam(), name);
    // Disarmed straight after the call, so that the checks and the clean-up have memory again. The
    // result tells whether a failure was met at all.
    bool failed = OpenSslAllocations::Disarm();
    if (!status.ok()) {
      EXPECT_TRUE(failed) << status.error().text();
      EXPECT_EQ(status.error().kind(), ErrorKind::kNoMemory) << "from allocation " << first - 1;
      EXPECT_EQ(status.error().text(), "cannot allocate memory") << "from allocation " << first - 1;
      ++failures;
      continue;
    }
    // A handshake can succeed although an allocation failed, if the library manages without it, so
    // success alone does not end the search. Only an armed round that met no failure shows that
    // the starting point lies beyond the last allocation.
    if (round > 0 && !failed) break;  // past the handshake's last allocation
  }
  // At least one round must have failed, or the checks inside the loop never ran.
  EXPECT_GT(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsOutOfMemoryTest, testing::Values(TlsMode::kVerify, TlsMode::kSkipVerify),
                         [](const testing::TestParamInfo<TlsMode>& info) {
                           return info.param == TlsMode::kVerify ? "verifying" : "skipping_verification";
                         });

}  // namespace
}  // namespace mysql::net
