// Where the trusted roots come from: SSL_CERT_DIR (a hashed directory, or one without links) and
// SSL_CERT_FILE (a bundle), each arranged around the fixture's CA. Every verdict of the program is
// the one that OpenSSL's default verify paths give for the same certificate, place and name; a
// FIFO, a device or a directory in either place counts as missing instead of holding the program up.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mariadb_fixture.h"
#include "tests/support/report_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/test_names.h"

namespace cardroll::testing {
namespace {

// The fixture's certificates: the CA that signed the server's, and another CA of no concern here.
constexpr const char* kRoot = "ca";
constexpr const char* kOtherRoot = "untrusted-ca";
constexpr const char* kVerified = "verified";

struct StoreCase {
  std::string name;
  std::vector<std::string> linked;    // in the directory under their hashed names
  std::vector<std::string> unlinked;  // in the directory under their own names only
  std::vector<std::string> bundle;    // in the bundle file, in order; empty: no such file
  std::string host;                   // the host part of Addr
  std::string verdict;                // kVerified, or the reason after "certificate verify failed: "
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Cert readCertificate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  Cert cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return cert;
}

// The place of one case: SSL_CERT_DIR and SSL_CERT_FILE as the environment gives them.
struct TrustPlace {
  std::string dir;
  std::string file;
};

TrustPlace arrange(const StoreCase& c) {
  TrustPlace place{MakeTempDir(), ""};
  for (const std::string& name : c.unlinked)
    WriteFile(place.dir + "/" + name + ".pem", readText(MariaDb().certFile(name)));
  for (const std::string& name : c.linked) {
    Cert cert = readCertificate(MariaDb().certFile(name));
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert.get()));
    WriteFile(place.dir + "/" + name + ".pem", readText(MariaDb().certFile(name)));
    EXPECT_EQ(::symlink((name + ".pem").c_str(), (place.dir + "/" + hashed).c_str()), 0);
  }
  if (c.bundle.empty()) {
    place.file = place.dir + "/no-such-bundle.pem";
  } else {
    std::string text;
    for (const std::string& name : c.bundle) text += readText(MariaDb().certFile(name));
    place.file = MakeTempDir() + "/bundle.pem";
    WriteFile(place.file, text);
  }
  return place;
}

// What OpenSSL's default verify paths say of the server's certificate for `host` in `place`.
std::string defaultPathsVerdict(const TrustPlace& place, const std::string& host) {
  ::setenv("SSL_CERT_DIR", place.dir.c_str(), 1);
  ::setenv("SSL_CERT_FILE", place.file.c_str(), 1);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_default_paths(store);
  // As the server sends it: its certificate, then its CA's.
  Cert leaf = readCertificate(MariaDb().certFile("server"));
  Cert root = readCertificate(MariaDb().certFile(kRoot));
  STACK_OF(X509)* sent = sk_X509_new_null();
  sk_X509_push(sent, root.get());
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, leaf.get(), sent);
  X509_STORE_CTX_set_default(context, "ssl_server");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  std::string verdict = X509_verify_cert(context) == 1
                            ? kVerified
                            : X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  X509_STORE_CTX_free(context);
  sk_X509_free(sent);
  X509_STORE_free(store);
  ::unsetenv("SSL_CERT_DIR");
  ::unsetenv("SSL_CERT_FILE");
  return verdict;
}

// Ended by its own time limit where the program waits for ever.
std::string programVerdict(const TrustPlace& place, const std::string& host,
                           std::chrono::milliseconds timeLimit = std::chrono::seconds(60)) {
  std::string dir = MakeTempDir();
  WriteConfig(dir, R"({"User":"ssl_user","Passwd":"ssl-secret","Net":"tcp","Addr":")" + host + ":" +
                       std::to_string(MariaDb().port) +
                       R"(","DBName":"cards","AllowNativePasswords":true,"TLSConfig":"true"})");
  RunOptions options;
  options.environment = {"SSL_CERT_DIR=" + place.dir, "SSL_CERT_FILE=" + place.file};
  options.timeLimit = timeLimit;
  ProgramResult result = RunCardroll(dir, options);
  if (result.ExitedWith(0) && !result.out.empty()) return kVerified;
  std::vector<std::string> lines = SplitLines(result.err);
  constexpr std::string_view kFailed = "tls: certificate verify failed: ";
  std::string last = lines.empty() ? "" : lines.back();
  size_t at = last.find(kFailed);
  return at == std::string::npos ? result.Describe() + ": " + result.err : last.substr(at + kFailed.size());
}

class TrustStoreTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(TrustStoreTest, VerifiesAsOpenSslsDefaultPathsDo) {
  const StoreCase& c = GetParam();
  TrustPlace place = arrange(c);
  EXPECT_EQ(defaultPathsVerdict(place, c.host), c.verdict) << "the case itself is wrong";
  EXPECT_EQ(programVerdict(place, c.host), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Places, TrustStoreTest,
    ::testing::Values(
        StoreCase{"root_in_the_hashed_directory_only", {kOtherRoot, kRoot}, {}, {}, "localhost", kVerified},
        StoreCase{"root_in_the_bundle_only", {kOtherRoot}, {}, {kOtherRoot, kRoot}, "localhost", kVerified},
        StoreCase{"directory_without_hashed_links",
                  {},
                  {kRoot, kOtherRoot},
                  {kOtherRoot, kRoot},
                  "localhost",
                  kVerified},
        StoreCase{"root_in_both", {kRoot}, {}, {kRoot}, "localhost", kVerified},
        // The retry with the bundle checks the name as the first verification does.
        StoreCase{
            "root_in_the_bundle_only_for_another_name", {}, {}, {kRoot}, "127.0.0.1", "IP address mismatch"},
        // Neither place holds the root: refused, whatever roots the system has elsewhere.
        StoreCase{"root_in_neither",
                  {kOtherRoot},
                  {kRoot},
                  {kOtherRoot},
                  "localhost",
                  "self-signed certificate in certificate chain"},
        StoreCase{"no_directory_entries_and_no_bundle",
                  {},
                  {},
                  {},
                  "localhost",
                  "self-signed certificate in certificate chain"}),
    NameAfterCase());

enum class Odd { kFifo, kZeroDevice, kDirectory };
enum class OddPlace { kBundle, kHashedDirectory };

struct OddFileCase {
  std::string name;
  Odd odd;
  OddPlace place;
  std::string verdict;
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

// Puts the odd file at `path`: a FIFO no one writes to, /dev/zero (which never ends) or a directory.
void makeOdd(Odd odd, const std::string& path) {
  switch (odd) {
    case Odd::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Odd::kZeroDevice:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case Odd::kDirectory:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      break;
  }
}

class OddTrustFileTest : public ::testing::TestWithParam<OddFileCase> {};

// As the bundle, the odd file leaves only the directory, which lacks the root; as the root's hashed
// name, it ends the directory's numbering as a missing file would, and the bundle has the root.
TEST_P(OddTrustFileTest, CountsAsMissingAndHoldsNothingUp) {
  const OddFileCase& c = GetParam();
  StoreCase around{c.name, {kOtherRoot}, {}, {kRoot}, "localhost", ""};
  TrustPlace place = arrange(around);
  if (c.place == OddPlace::kBundle) {
    place.file = MakeTempDir() + "/bundle.pem";
    makeOdd(c.odd, place.file);
  } else {
    Cert root = readCertificate(MariaDb().certFile(kRoot));
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(root.get()));
    makeOdd(c.odd, place.dir + "/" + hashed);
  }
  EXPECT_EQ(programVerdict(place, "localhost", std::chrono::seconds(30)), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddTrustFileTest,
    ::testing::Values(
        OddFileCase{"fifo_as_bundle", Odd::kFifo, OddPlace::kBundle,
                    "self-signed certificate in certificate chain"},
        OddFileCase{"zero_device_as_bundle", Odd::kZeroDevice, OddPlace::kBundle,
                    "self-signed certificate in certificate chain"},
        OddFileCase{"directory_as_bundle", Odd::kDirectory, OddPlace::kBundle,
                    "self-signed certificate in certificate chain"},
        OddFileCase{"fifo_as_hashed_root", Odd::kFifo, OddPlace::kHashedDirectory, kVerified},
        OddFileCase{"zero_device_as_hashed_root", Odd::kZeroDevice, OddPlace::kHashedDirectory, kVerified},
        OddFileCase{"directory_as_hashed_root", Odd::kDirectory, OddPlace::kHashedDirectory, kVerified}),
    NameAfterCase());

}  // namespace
}  // namespace cardroll::testing
