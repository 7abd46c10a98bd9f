// The system's trust store: the hashed certificate folder first, the bundle
// file only for chains the folder does not anchor.
#include "signature/trust_store.h"

#include "support/openssl_owner.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace truststore {

namespace {

using Store = OpenSslOwner<X509_STORE, X509_STORE_free>;

Store folderStore() {
    Store store(X509_STORE_new());
    X509_LOOKUP* lookup =
        store ? X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()) : nullptr;
    if (lookup == nullptr)
        return nullptr;
    // With no folder named, the lookup takes SSL_CERT_DIR or the default folder
    // itself, as OpenSSL's default paths do; a missing folder simply finds nothing.
    X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
    ERR_clear_error();
    return store;
}

Store defaultStore() {
    Store store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return nullptr;
    return store;
}

} // namespace

bool isMissingAnchor(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return true;
    default:
        return false;
    }
}

bool verifyWithSystemStore(const std::function<bool(X509_STORE* store)>& verify) {
    Store folder = folderStore();
    if (!folder)
        return false;
    if (verify(folder.get()))
        return true;
    folder.reset();
    // The whole store, exactly as OpenSSL's default paths make it: the verdict of
    // a chain the folder cannot anchor is the one it always was.
    Store whole = defaultStore();
    if (!whole)
        return false;
    verify(whole.get());
    return true;
}

} // namespace truststore
