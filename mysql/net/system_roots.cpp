#include "mysql/net/system_roots.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace mysql::net {
namespace {

// The bundle file's lookup, added to the store from the start but filled only on demand.
struct LazyBundle {
  X509_LOOKUP* lookup = nullptr;
  std::once_flag once;
  std::atomic<bool> loaded{false};

  // Reads the file OpenSSL's defaults name (SSL_CERT_FILE, else the built-in one) into the store,
  // ignoring a missing or unreadable file as the defaults do.
  void load() {
    std::call_once(once, [this] {
      X509_LOOKUP_load_file(lookup, nullptr, X509_FILETYPE_DEFAULT);
      ERR_clear_error();
      loaded = true;
    });
  }
};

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
    return 0;  // the first outcome stands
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
  bool hadBundle = bundle->loaded;
  int verified = X509_verify_cert(context);
  if (verified > 0 || hadBundle) {
    return verified;
  }
  bundle->load();
  return verifyAgain(context);
}

}  // namespace

bool TrustSystemRoots(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // The lookups of OpenSSL's default paths, the directory ones first since they read only the
  // certificates a chain asks for.
  X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  X509_LOOKUP* uris = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (directory == nullptr || uris == nullptr || file == nullptr) {
    return false;
  }
  X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
  X509_LOOKUP_add_store(uris, nullptr);
  ERR_clear_error();  // a missing directory is no failure, as with the defaults
  // Lives as long as the context, which the process never frees.
  auto* bundle = new LazyBundle;
  bundle->lookup = file;
  SSL_CTX_set_cert_verify_callback(context, verifyWithLazyBundle, bundle);
  return true;
}

}  // namespace mysql::net
