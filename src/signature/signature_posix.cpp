// Signature check on POSIX: a CMS signature appended to the file in the layout
// of signed Linux kernel modules, verified with OpenSSL against the system's
// trust store (SSL_CERT_FILE and SSL_CERT_DIR override it).
#include "signature/signature.h"

#include "signature/trust_store.h"
#include "support/file_descriptor_posix.h"
#include "support/files_posix.h"
#include "support/openssl_owner.h"
#include "support/system_errors.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view signatureMagic = "~Module signature appended~\n";
constexpr std::size_t trailerSize = 12;
constexpr unsigned char idTypePkcs7 = 2;

using Bio = OpenSslOwner<BIO, BIO_free_all>;
using Cms = OpenSslOwner<CMS_ContentInfo, CMS_ContentInfo_free>;
using StoreContext = OpenSslOwner<X509_STORE_CTX, X509_STORE_CTX_free>;

void freeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
using Certificates = OpenSslOwner<STACK_OF(X509), freeCertificates>;

SignatureCheck verdict(std::int32_t result, std::uint32_t lastError) {
    return {result, lastError};
}

SignatureCheck notSigned() {
    return verdict(trust::noSignature, static_cast<std::uint32_t>(trust::noSignature));
}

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

namespace {

// The trailer before the magic: algo, hash, id_type, signer_len, key_id_len,
// three fill bytes, then the signature's length. Only this one form is ours.
bool trailerIsOurs(const unsigned char* trailer) {
    static constexpr unsigned char expected[8] = {0, 0, idTypePkcs7, 0, 0, 0, 0, 0};
    return std::memcmp(trailer, expected, sizeof expected) == 0;
}

bool digestIsSha256(CMS_SignerInfo* signerInfo) {
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
    if (digest == nullptr)
        return false;
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
    return OBJ_obj2nid(algorithm) == NID_sha256;
}

// Where the appended signature lies: false when the file carries none of ours.
bool findAppendedSignature(const unsigned char* data, std::size_t size, std::size_t& contentSize,
                           std::size_t& signatureSize) {
    const std::size_t tailSize = trailerSize + signatureMagic.size();
    if (size < tailSize || std::memcmp(data + size - signatureMagic.size(), signatureMagic.data(),
                                       signatureMagic.size()) != 0)
        return false;
    const unsigned char* trailer = data + size - tailSize;
    signatureSize = (std::size_t{trailer[8]} << 24) | (std::size_t{trailer[9]} << 16) |
                    (std::size_t{trailer[10]} << 8) | std::size_t{trailer[11]};
    if (!trailerIsOurs(trailer) || signatureSize == 0 || signatureSize > size - tailSize)
        return false;
    contentSize = size - tailSize - signatureSize;
    return true;
}

// The signed data of the appended signature and its one signer; empty when unreadable.
Cms readSignedData(const unsigned char* data, std::size_t contentSize, std::size_t signatureSize,
                   CMS_SignerInfo*& signerInfo) {
    const unsigned char* der = data + contentSize;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signatureSize)));
    if (!cms || der != data + contentSize + signatureSize ||
        OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return nullptr;
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1)
        return nullptr;
    signerInfo = sk_CMS_SignerInfo_value(signerInfos, 0);
    return cms;
}

// The signed attribute signingTime, in seconds since the epoch.
std::optional<std::int64_t> signingTimeOf(CMS_SignerInfo* signerInfo) {
    int at = CMS_signed_get_attr_by_NID(signerInfo, NID_pkcs9_signingTime, -1);
    if (at < 0)
        return std::nullopt;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signerInfo, at);
    ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
    if (value == nullptr ||
        (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return std::nullopt;
    // ASN1_TIME is the one type behind both forms.
    const ASN1_TIME* time =
        value->type == V_ASN1_UTCTIME ? value->value.utctime : value->value.generalizedtime;
    std::tm parts{};
    if (ASN1_TIME_check(time) != 1 || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    return static_cast<std::int64_t>(timegm(&parts));
}

std::string sha256Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return "";
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

void describeSigner(X509* signer, SignerFacts& facts) {
    char name[256] = {};
    X509_NAME* subject = X509_get_subject_name(signer);
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) <= 0)
        X509_NAME_oneline(subject, name, sizeof name);
    facts.signerName = name;
    std::tm parts{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(signer), &parts) == 1)
        facts.signerNotAfter = static_cast<std::int64_t>(timegm(&parts));
}

// The certificate among `included` that made the signature, or null.
X509* signerAmong(CMS_SignerInfo* signerInfo, STACK_OF(X509) * included) {
    for (int i = 0; included != nullptr && i < sk_X509_num(included); ++i)
        if (CMS_SignerInfo_cert_cmp(signerInfo, sk_X509_value(included, i)) == 0)
            return sk_X509_value(included, i);
    return nullptr;
}

// The signer's chain as the system's trust store sees it.
struct ChainCheck {
    bool made = false; // a store and a verify context could be made
    int error = X509_V_OK;
    std::vector<std::string> fingerprints; // when asked for and verified
};

ChainCheck checkChain(X509* signer, STACK_OF(X509) * included, bool withFingerprints) {
    ChainCheck check;
    bool storeMade = truststore::verifyWithSystemStore([&](X509_STORE* store) {
        StoreContext context(X509_STORE_CTX_new());
        check.made = context && X509_STORE_CTX_init(context.get(), store, signer, included) == 1;
        if (!check.made)
            return true;
        check.error = X509_verify_cert(context.get()) == 1
                          ? X509_V_OK
                          : X509_STORE_CTX_get_error(context.get());
        check.fingerprints.clear();
        if (check.error == X509_V_OK && withFingerprints) {
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
            for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
                check.fingerprints.push_back(sha256Fingerprint(sk_X509_value(chain, i)));
        }
        return !truststore::isMissingAnchor(check.error);
    });
    check.made = storeMade && check.made;
    return check;
}

SignatureCheck checkSignedBytes(const unsigned char* data, std::size_t size, SignerFacts* facts) {
    std::size_t contentSize = 0, signatureSize = 0;
    if (!findAppendedSignature(data, size, contentSize, signatureSize))
        return notSigned();
    CMS_SignerInfo* signerInfo = nullptr;
    Cms cms = readSignedData(data, contentSize, signatureSize, signerInfo);
    if (!cms)
        return verdict(trust::noSignature, systemError::invalidData);
    // Windows refuses a file hash it does not accept in the same words.
    if (!digestIsSha256(signerInfo))
        return verdict(trust::badAlgorithm, 0);

    Certificates included(CMS_get1_certs(cms.get()));
    X509* signer = signerAmong(signerInfo, included.get());
    if (signer == nullptr)
        return verdict(trust::noSignerCert, 0);

    // First the digest and the signature over the content; the chain is
    // checked below with our own purpose rules (code signing, not e-mail).
    Bio content(BIO_new_mem_buf(data, static_cast<int>(contentSize)));
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return verdict(trust::badDigest, 0);

    ChainCheck chain = checkChain(signer, included.get(), facts != nullptr);
    if (!chain.made)
        return verdict(trust::noSignature, systemError::invalidData);
    if (chain.error != X509_V_OK)
        return verdict(chainFailure(chain.error), 0);

    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0)
        return verdict(trust::wrongUsage, 0);
    if (facts != nullptr) {
        facts->chainFingerprints = std::move(chain.fingerprints);
        facts->signingTime = signingTimeOf(signerInfo);
        describeSigner(signer, *facts);
    }
    return verdict(trust::ok, 0);
}

// Runs `use(data, size)` over the mapped file at `path`; `missing` when it
// cannot be mapped. The file is mapped rather than read: a viewer of some
// hundred megabytes is then hashed straight from the page cache, without a copy.
template <typename Result, typename Use>
Result withMappedFile(const std::string& path, Result missing, Use use) {
    FileDescriptor file = openRegularFile(path, O_RDONLY);
    if (!file)
        return missing;
    struct stat info {};
    if (fstat(file.get(), &info) != 0)
        return missing;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0)
        return use(nullptr, 0);
    MappedFile mapped({mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0), size});
    file.reset();
    if (!mapped)
        return missing;
    madvise(mapped.get().address, size, MADV_SEQUENTIAL);
    return use(static_cast<const unsigned char*>(mapped.get().address), size);
}

SignatureCheck checkMappedFile(const std::string& path, SignerFacts* facts) {
    return withMappedFile(path, verdict(trust::noSignature, systemError::fileNotFound),
                          [facts](const unsigned char* data, std::size_t size) {
                              return checkSignedBytes(data, size, facts);
                          });
}

} // namespace

SignatureCheck checkFileSignatureDetailed(const std::string& path) {
    return checkMappedFile(path, nullptr);
}

SignatureCheck checkFileSignatureWithFacts(const std::string& path, SignerFacts& facts) {
    return checkMappedFile(path, &facts);
}

std::optional<std::int64_t> readSigningTime(const std::string& path) {
    return withMappedFile(
        path, std::optional<std::int64_t>(),
        [](const unsigned char* data, std::size_t size) -> std::optional<std::int64_t> {
            std::size_t contentSize = 0, signatureSize = 0;
            CMS_SignerInfo* signerInfo = nullptr;
            if (!findAppendedSignature(data, size, contentSize, signatureSize))
                return std::nullopt;
            Cms cms = readSignedData(data, contentSize, signatureSize, signerInfo);
            return cms ? signingTimeOf(signerInfo) : std::nullopt;
        });
}

std::optional<std::uint64_t> readFileVersion(const std::string&) {
    return std::nullopt; // an ELF file carries no version resource
}

SignatureCheck checkRunningImageSignature() {
    // Opening the link itself gives the loaded file, even when its path has
    // since been replaced; the whole image is read through that one descriptor.
    return checkFileSignatureDetailed("/proc/self/exe");
}
