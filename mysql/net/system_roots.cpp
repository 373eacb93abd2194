#include "mysql/net/system_roots.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/base/openssl_reason.h"
#include "mysql/net/unique_fd.h"

namespace mysql::net {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Whether memory ran out while the roots of this thread's current verification were read. A root
// that could not be read for want of memory would otherwise pass for a missing one, and the chain
// fail as untrusted; the verification then fails for memory instead.
thread_local bool rootsRanOutOfMemory = false;

// Empties OpenSSL's queue after a read of roots, noting whether an allocation failed on the way.
void takeReadFailure() {
  if (TakeOpenSslFailure().outOfMemory) {
    rootsRanOutOfMemory = true;
  }
}

// The file at `path` for reading, when it is a regular file; anything else counts as missing. The
// open cannot block (a FIFO without a writer, a device), and the check is of what was opened, so
// that nothing can be swapped in between. O_NONBLOCK means nothing for a regular file's reads.
Bio openRegularFile(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    rootsRanOutOfMemory = rootsRanOutOfMemory || errno == ENOMEM;
    return nullptr;
  }
  errno = 0;
  FILE* file = ::fdopen(fd.get(), "r");
  if (file == nullptr) {
    rootsRanOutOfMemory = true;  // fdopen fails here only for want of memory
    return nullptr;
  }
  fd.release();
  Bio bio(BIO_new_fp(file, BIO_CLOSE));
  if (!bio) {
    std::fclose(file);
    rootsRanOutOfMemory = true;
    ERR_clear_error();
  }
  return bio;
}

// A variable of OpenSSL's defaults, ignored in a set-user-id program as OpenSSL ignores it.
const char* defaultPath(const char* variable, const char* builtIn) {
  const char* value = ::secure_getenv(variable);
  return value != nullptr ? value : builtIn;
}

// Adds the certificates and revocation lists of the bundle file that OpenSSL's defaults name
// (SSL_CERT_FILE, else the built-in one) to the store, ignoring a missing or unreadable file as the
// defaults do. False when memory ran out on the way, so that the bundle is read again next time.
bool addBundle(X509_STORE* store) {
  bool ranOutBefore = rootsRanOutOfMemory;
  rootsRanOutOfMemory = false;
  errno = 0;
  Bio in = openRegularFile(defaultPath(X509_get_default_cert_file_env(), X509_get_default_cert_file()));
  STACK_OF(X509_INFO)* infos =
      in ? PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if ((info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) != 1) ||
        (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1)) {
      break;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  takeReadFailure();
  bool complete = !rootsRanOutOfMemory;
  rootsRanOutOfMemory = rootsRanOutOfMemory || ranOutBefore;
  return complete;
}

// The bundle, read into the store on demand, and again after a read that ran out of memory (the
// store takes a certificate it already has without complaint).
struct LazyBundle {
  X509_STORE* store = nullptr;
  std::mutex mutex;
  std::atomic<bool> loaded{false};

  void load() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) {
      loaded = addBundle(store);
    }
  }
};

// The directories of SSL_CERT_DIR (colon-separated), else the built-in one.
std::vector<std::string> certificateDirectories() {
  std::string_view list = defaultPath(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  std::vector<std::string> directories;
  while (!list.empty()) {
    size_t end = list.find(':');
    std::string_view directory = list.substr(0, end);
    if (!directory.empty()) {
      directories.emplace_back(directory);
    }
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return directories;
}

// Adds the certificates of one hashed file to the store. False when it is missing, no regular
// file, or holds no certificate or something else after them: the numbering ends there.
bool addHashedFile(X509_STORE* store, const std::string& path) {
  errno = 0;
  Bio in = openRegularFile(path.c_str());
  if (!in) {
    return false;
  }
  int count = 0;
  while (X509* cert = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, const_cast<char*>(""))) {
    bool added = X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
    if (!added) {
      takeReadFailure();
      return false;
    }
    ++count;
  }
  bool ended = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
  takeReadFailure();
  return count > 0 && ended;
}

// The store's certificate with this subject into `found`, which only borrows it: the caller takes
// its own reference, as with OpenSSL's own lookups.
bool borrowFromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* found) {
  if (X509_STORE_lock(store) != 1) {
    return false;
  }
  X509_OBJECT* stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = stored != nullptr ? X509_OBJECT_get0_X509(stored) : nullptr;
  bool borrowed = cert != nullptr && X509_OBJECT_set1_X509(found, cert) == 1;
  if (borrowed) {
    X509_free(cert);
  }
  X509_STORE_unlock(store);
  return borrowed;
}

// The certificates of `name` from the hashed directories, as `openssl rehash` names them: in each
// directory HASH.0, HASH.1 and so on up to the first that is missing, until one has the subject.
int lookUpHashedCertificate(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                            X509_OBJECT* found) {
  if (type != X509_LU_X509) {
    return 0;  // revocation lists are never checked here
  }
  int hashed = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (hashed != 1) {
    return 0;
  }
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  const auto* directories = static_cast<const std::vector<std::string>*>(X509_LOOKUP_get_method_data(lookup));
  for (const std::string& directory : *directories) {
    for (int suffix = 0;; ++suffix) {
      char file[32];
      std::snprintf(file, sizeof file, "/%08lx.%d", hash, suffix);
      if (!addHashedFile(store, directory + file)) {
        break;
      }
    }
    if (borrowFromStore(store, name, found)) {
      return 1;
    }
  }
  return 0;
}

X509_LOOKUP_METHOD* hashedDirectoryMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("cardroll hashed directory");
    if (made != nullptr && X509_LOOKUP_meth_set_get_by_subject(made, lookUpHashedCertificate) != 1) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

struct StoreContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// Verifies the chain of `failed` once more in a context of its own (a context verifies only
// once), and hands the outcome back to `failed`, where the TLS layer reads it.
int verifyAgain(X509_STORE_CTX* failed) {
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> again(X509_STORE_CTX_new());
  if (!again ||
      X509_STORE_CTX_init(again.get(), X509_STORE_CTX_get0_store(failed), X509_STORE_CTX_get0_cert(failed),
                          X509_STORE_CTX_get0_untrusted(failed)) != 1 ||
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()), X509_STORE_CTX_get0_param(failed)) !=
          1) {
    rootsRanOutOfMemory = true;  // these fail only for want of memory
    ERR_clear_error();
    return 0;
  }
  int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
  X509_STORE_CTX_set_ex_data(again.get(), sslIndex, X509_STORE_CTX_get_ex_data(failed, sslIndex));
  X509_STORE_CTX_set_verify_cb(again.get(), X509_STORE_CTX_get_verify_cb(failed));
  int verified = X509_verify_cert(again.get());
  X509_STORE_CTX_set_error(failed, X509_STORE_CTX_get_error(again.get()));
  X509_STORE_CTX_set_error_depth(failed, X509_STORE_CTX_get_error_depth(again.get()));
  X509_STORE_CTX_set_current_cert(failed, X509_STORE_CTX_get_current_cert(again.get()));
  X509_STORE_CTX_set0_verified_chain(failed, X509_STORE_CTX_get1_chain(again.get()));
  X509_VERIFY_PARAM_move_peername(X509_STORE_CTX_get0_param(failed), X509_STORE_CTX_get0_param(again.get()));
  return verified;
}

// The chain is built from the hashed directory alone until it fails; then once more with the
// bundle, whose outcome is the one that counts. A chain the directory verifies needs no bundle.
int verifyWithLazyBundle(X509_STORE_CTX* context, void* argument) {
  auto* bundle = static_cast<LazyBundle*>(argument);
  rootsRanOutOfMemory = false;
  bool hadBundle = bundle->loaded;
  int verified = X509_verify_cert(context);
  if (verified <= 0 && !hadBundle) {
    bundle->load();
    verified = verifyAgain(context);
  }
  if (verified <= 0 && rootsRanOutOfMemory) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_OUT_OF_MEM);
  }
  return verified;
}

}  // namespace

bool TrustSystemRoots(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  X509_LOOKUP_METHOD* method = hashedDirectoryMethod();
  X509_LOOKUP* directory = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (directory == nullptr) {
    return false;
  }
  // These live as long as the context, which the process never frees.
  X509_LOOKUP_set_method_data(directory, new std::vector<std::string>(certificateDirectories()));
  auto* bundle = new LazyBundle;
  bundle->store = store;
  SSL_CTX_set_cert_verify_callback(context, verifyWithLazyBundle, bundle);
  return true;
}

}  // namespace mysql::net
