// The system's trust store: the hashed certificate folder first, the bundle
// file only for chains the folder does not anchor.
#include "signature/trust_store.h"

#include "support/file_descriptor_posix.h"
#include "support/openssl_owner.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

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

// Whether the bundle file holds trust settings: an entry "TRUSTED CERTIFICATE",
// as `openssl x509 -trustout` writes it, which may reject a root that the folder
// holds as a plain certificate. Only the whole store gives such a root its
// verdict. A distribution's bundle holds plain certificates only; the scan of
// its text costs a small part of parsing it.
bool bundleHoldsTrustSettings() {
    const char* named = std::getenv(X509_get_default_cert_file_env());
    std::string path = named != nullptr ? named : X509_get_default_cert_file();
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false; // no bundle: the whole store is the folder
    constexpr std::string_view marker = "-----BEGIN TRUSTED CERTIFICATE-----";
    char buffer[1 << 16];
    std::size_t carried = 0; // the end of the previous piece, where a marker may begin
    bool found = false;
    for (;;) {
        ssize_t got = read(fd.get(), buffer + carried, sizeof buffer - carried);
        if (got <= 0)
            break;
        std::string_view text(buffer, carried + static_cast<std::size_t>(got));
        if (text.find(marker) != std::string_view::npos) {
            found = true;
            break;
        }
        carried = text.size() < marker.size() ? text.size() : marker.size() - 1;
        std::memmove(buffer, text.data() + text.size() - carried, carried);
    }
    return found;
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

std::string nameText(const X509_NAME* name) {
    OpenSslOwner<BIO, BIO_free> text(BIO_new(BIO_s_mem()));
    if (!text || name == nullptr || X509_NAME_print_ex(text.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return "";
    char* bytes = nullptr;
    long size = BIO_get_mem_data(text.get(), &bytes);
    return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : "";
}

std::string missingRootOf(X509_STORE_CTX* context) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    if (chain == nullptr || sk_X509_num(chain) == 0)
        return "";
    X509* top = sk_X509_value(chain, sk_X509_num(chain) - 1);
    return nameText(X509_check_issued(top, top) == X509_V_OK ? X509_get_subject_name(top)
                                                             : X509_get_issuer_name(top));
}

bool verifyWithSystemStore(const std::function<bool(X509_STORE* store)>& verify) {
    // The folder's answer stands only where the whole store could not differ.
    if (!bundleHoldsTrustSettings()) {
        Store folder = folderStore();
        if (!folder)
            return false;
        if (verify(folder.get()))
            return true;
    }
    // The whole store, exactly as OpenSSL's default paths make it: the verdict of
    // a chain the folder cannot anchor is the one it always was.
    Store whole = defaultStore();
    if (!whole)
        return false;
    verify(whole.get());
    return true;
}

} // namespace truststore
