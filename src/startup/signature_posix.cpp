// Signature check on POSIX: a CMS signature appended to the file in the layout
// of signed Linux kernel modules, verified with OpenSSL against the system's
// trust store (SSL_CERT_FILE and SSL_CERT_DIR override it).
#include "startup/signature.h"
#include "support/files.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view signatureMagic = "~Module signature appended~\n";
// The trailer stands between the signature and the magic. Only byte 2, the signature type, and
// bytes 8 to 11, the signature's length with the high byte first, are read here.
constexpr std::size_t trailerSize = 12;
constexpr unsigned char idTypePkcs7 = 2;

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees the stack and drops a reference on each certificate in it, which suits the result of
// CMS_get1_certs. The stack from CMS_get0_signers must not go through here, since its certificates
// still belong to the CMS structure.
void freeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;

SignatureCheck verdict(std::int32_t result, std::uint32_t lastError) {
    return {result, lastError};
}

// Repeats the result as the error code, which tells a file without a usable signature trailer from
// the other noSignature verdicts, whose code is file not found or invalid data.
SignatureCheck notSigned() {
    return verdict(trust::noSignature, static_cast<std::uint32_t>(trust::noSignature));
}

// Both date errors, expired and not yet valid, become certExpired; every other chain error counts
// as an untrusted root.
std::int32_t chainFailure(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return trust::certExpired;
    default:
        return trust::untrustedRoot;
    }
}

} // namespace

SignatureCheck checkFileSignatureDetailed(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes))
        return verdict(trust::noSignature, trust::errorFileNotFound);

    // The 12 trailer bytes and the 28 of the magic make 40. The size is compared first, so that
    // the pointer arithmetic below stays inside the buffer.
    const std::size_t tailSize = trailerSize + signatureMagic.size();
    if (bytes.size() < tailSize || std::memcmp(bytes.data() + bytes.size() - signatureMagic.size(),
                                               signatureMagic.data(), signatureMagic.size()) != 0)
        return notSigned();
    const unsigned char* trailer = bytes.data() + bytes.size() - tailSize;
    std::size_t signatureSize = (std::size_t{trailer[8]} << 24) | (std::size_t{trailer[9]} << 16) |
                                (std::size_t{trailer[10]} << 8) | std::size_t{trailer[11]};
    // The upper bound must hold before the subtraction below, which would otherwise wrap around.
    // With 10040 bytes and length bytes 00 00 05 DC, the signature has 1500 bytes and the content
    // 8500.
    if (trailer[2] != idTypePkcs7 || signatureSize == 0 || signatureSize > bytes.size() - tailSize)
        return notSigned();
    std::size_t contentSize = bytes.size() - tailSize - signatureSize;

    const unsigned char* der = bytes.data() + contentSize;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signatureSize)));
    // The decoder moves der past what it read. It must end exactly at the trailer, so extra bytes
    // behind the CMS structure are refused.
    if (!cms || der != bytes.data() + contentSize + signatureSize)
        return verdict(trust::noSignature, trust::errorInvalidData);

    Store store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return verdict(trust::noSignature, trust::errorInvalidData);

    // First the digest and the signature over the content; the chain is
    // checked below with our own purpose rules (code signing, not e-mail).
    Bio content(BIO_new_mem_buf(bytes.data(), static_cast<int>(contentSize)));
    // The content is passed separately because the signature is detached from it. CMS_BINARY keeps
    // line ends from being translated, which would change the digest. Any failure here is reported
    // as badDigest.
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return verdict(trust::badDigest, 0);

    // The signers are known only after CMS_verify has succeeded. Exactly one is accepted, so the
    // chain and usage checks below cover whoever signed.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (signers == nullptr || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return verdict(trust::noSignature, trust::errorInvalidData);
    }
    X509* signer = sk_X509_value(signers, 0);
    // Frees only the stack; signer stays valid as long as cms lives.
    sk_X509_free(signers);

    Certificates included(CMS_get1_certs(cms.get()));
    StoreContext context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, included.get()) != 1)
        return verdict(trust::noSignature, trust::errorInvalidData);
    if (X509_verify_cert(context.get()) != 1)
        return verdict(chainFailure(X509_STORE_CTX_get_error(context.get())), 0);

    // The flag must be tested first: for a certificate without the extension OpenSSL reports every
    // usage bit as set, and the second test alone would let it pass.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0)
        return verdict(trust::wrongUsage, 0);
    return verdict(trust::ok, 0);
}
