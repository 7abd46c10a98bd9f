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
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view signatureMagic = "~Module signature appended~\n";
constexpr std::size_t trailerSize = 12;
constexpr std::size_t tailSize = trailerSize + signatureMagic.size();
// A signature with its certificates takes some kilobytes; a larger claim is no
// signature of ours and is not read into memory.
constexpr std::size_t largestSignature = 4 * 1024 * 1024;
// The signed content goes through the digest in pieces of this size, so a
// build of any size is checked in the same little memory.
constexpr std::size_t contentPieceSize = 1024 * 1024;
constexpr unsigned char idTypePkcs7 = 2;

using Bio = OpenSslOwner<BIO, BIO_free_all>;
using Cms = OpenSslOwner<CMS_ContentInfo, CMS_ContentInfo_free>;
using StoreContext = OpenSslOwner<X509_STORE_CTX, X509_STORE_CTX_free>;
using DigestContext = OpenSslOwner<EVP_MD_CTX, EVP_MD_CTX_free>;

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

// Where the appended signature lies, from the last `tailSize` bytes of a file of
// `size` bytes: false when the file carries none of ours.
bool findAppendedSignature(const unsigned char* tail, std::size_t size, std::size_t& contentSize,
                           std::size_t& signatureSize) {
    if (size < tailSize ||
        std::memcmp(tail + trailerSize, signatureMagic.data(), signatureMagic.size()) != 0)
        return false;
    signatureSize = (std::size_t{tail[8]} << 24) | (std::size_t{tail[9]} << 16) |
                    (std::size_t{tail[10]} << 8) | std::size_t{tail[11]};
    if (!trailerIsOurs(tail) || signatureSize == 0 || signatureSize > size - tailSize)
        return false;
    contentSize = size - tailSize - signatureSize;
    return true;
}

// The signed data of the appended signature and its one signer; empty when unreadable.
Cms readSignedData(const std::vector<unsigned char>& signature, CMS_SignerInfo*& signerInfo) {
    const unsigned char* der = signature.data();
    Cms cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature.size())));
    if (!cms || der != signature.data() + signature.size() ||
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

// Reads exactly `count` bytes at `offset`; false on an error or a short file.
bool readAt(int fd, unsigned char* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t got = pread(fd, bytes, count, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// An opened file with an appended signature of ours: the content's length,
// the signature's DER and the trailer behind it, read from the file's end.
struct SignedFile {
    FileDescriptor file;
    std::size_t contentSize = 0;
    std::vector<unsigned char> signature;
    std::array<unsigned char, tailSize> tail{};
};

enum class Opened { ok, missing, notSigned, unreadable };

Opened openSignedFile(const std::string& path, SignedFile& signedFile) {
    signedFile.file = openRegularFile(path, O_RDONLY);
    int fd = signedFile.file.get();
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Opened::missing;
    auto size = static_cast<std::size_t>(info.st_size);
    unsigned char* tail = signedFile.tail.data();
    if (size < tailSize)
        return Opened::notSigned;
    if (!readAt(fd, tail, tailSize, static_cast<off_t>(size - tailSize)))
        return Opened::unreadable;
    std::size_t signatureSize = 0;
    if (!findAppendedSignature(tail, size, signedFile.contentSize, signatureSize))
        return Opened::notSigned;
    if (signatureSize > largestSignature)
        return Opened::unreadable;
    signedFile.signature.resize(signatureSize);
    if (!readAt(fd, signedFile.signature.data(), signatureSize,
                static_cast<off_t>(signedFile.contentSize)))
        return Opened::unreadable;
    return Opened::ok;
}

// The SHA-256 of the whole file, from the digest of its content in `digests`
// (the chain CMS_dataInit made) and the signature and trailer behind it.
std::optional<FileDigest> wholeFileDigest(BIO* digests, const SignedFile& signedFile) {
    for (BIO* at = digests; at != nullptr; at = BIO_next(at)) {
        EVP_MD_CTX* content = nullptr;
        if (BIO_method_type(at) != BIO_TYPE_MD || BIO_get_md_ctx(at, &content) != 1 ||
            content == nullptr || EVP_MD_CTX_type(content) != NID_sha256)
            continue;
        DigestContext whole(EVP_MD_CTX_new());
        FileDigest digest{};
        unsigned int length = 0;
        if (!whole || EVP_MD_CTX_copy_ex(whole.get(), content) != 1 ||
            EVP_DigestUpdate(whole.get(), signedFile.signature.data(),
                             signedFile.signature.size()) != 1 ||
            EVP_DigestUpdate(whole.get(), signedFile.tail.data(), signedFile.tail.size()) != 1 ||
            EVP_DigestFinal_ex(whole.get(), digest.data(), &length) != 1 || length != digest.size())
            return std::nullopt;
        return digest;
    }
    return std::nullopt;
}

// Feeds the signed content through the digests the signed data names, piece
// by piece, then checks the signer's digest and signature against it. The
// SHA-256 of the whole file goes to `fileHash`, when asked for, once all of
// the content went through.
bool contentMatchesSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signerInfo, X509* signer,
                          const SignedFile& signedFile, std::optional<FileDigest>* fileHash) {
    CMS_SignerInfo_set1_signer_cert(signerInfo, signer);
    if (CMS_signed_get_attr_count(signerInfo) >= 0 && CMS_SignerInfo_verify(signerInfo) != 1)
        return false;
    Bio sink(BIO_new(BIO_s_null()));
    Bio digests(sink ? CMS_dataInit(cms, sink.get()) : nullptr);
    if (!digests)
        return false;
    sink.release(); // the chain owns it now
    std::vector<unsigned char> piece(std::min(contentPieceSize, signedFile.contentSize));
    for (std::size_t done = 0; done < signedFile.contentSize;) {
        std::size_t count = std::min(piece.size(), signedFile.contentSize - done);
        if (!readAt(signedFile.file.get(), piece.data(), count, static_cast<off_t>(done)) ||
            BIO_write(digests.get(), piece.data(), static_cast<int>(count)) !=
                static_cast<int>(count))
            return false;
        done += count;
    }
    if (fileHash != nullptr)
        *fileHash = wholeFileDigest(digests.get(), signedFile);
    return CMS_SignerInfo_verify_content(signerInfo, digests.get()) == 1;
}

// The signer's certificate among those the signature carries.
X509* includedSigner(CMS_SignerInfo* signerInfo, STACK_OF(X509) * included) {
    for (int i = 0; included != nullptr && i < sk_X509_num(included); ++i)
        if (CMS_SignerInfo_cert_cmp(signerInfo, sk_X509_value(included, i)) == 0)
            return sk_X509_value(included, i);
    return nullptr;
}

// The signer's chain against the system's trust store, with our own purpose
// rules (code signing, not e-mail); fills `fingerprints` when asked to, and
// `missingRoot` when the chain reached no trusted root.
SignatureCheck checkSignerChain(X509* signer, STACK_OF(X509) * included,
                                std::vector<std::string>* fingerprints,
                                std::string* missingRoot = nullptr) {
    bool contextMade = false;
    int chainError = X509_V_OK;
    bool storeMade = truststore::verifyWithSystemStore([&](X509_STORE* store) {
        StoreContext context(X509_STORE_CTX_new());
        contextMade = context && X509_STORE_CTX_init(context.get(), store, signer, included) == 1;
        if (!contextMade)
            return true;
        chainError = X509_verify_cert(context.get()) == 1 ? X509_V_OK
                                                          : X509_STORE_CTX_get_error(context.get());
        if (fingerprints != nullptr) {
            fingerprints->clear();
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
            for (int i = 0; chainError == X509_V_OK && chain != nullptr && i < sk_X509_num(chain);
                 ++i)
                fingerprints->push_back(sha256Fingerprint(sk_X509_value(chain, i)));
        }
        bool missing = truststore::isMissingAnchor(chainError);
        if (missingRoot != nullptr)
            *missingRoot = missing && chainError != X509_V_ERR_CERT_REJECTED
                               ? truststore::missingRootOf(context.get())
                               : "";
        return !missing;
    });
    if (!storeMade || !contextMade)
        return verdict(trust::noSignature, systemError::invalidData);
    if (chainError != X509_V_OK)
        return verdict(chainFailure(chainError), 0);
    return verdict(trust::ok, 0);
}

SignatureCheck checkSignedFile(const SignedFile& signedFile, SignerFacts* facts,
                               std::optional<FileDigest>* fileHash) {
    CMS_SignerInfo* signerInfo = nullptr;
    Cms cms = readSignedData(signedFile.signature, signerInfo);
    if (!cms)
        return verdict(trust::noSignature, systemError::invalidData);
    // Windows refuses a file hash it does not accept in the same words.
    if (!digestIsSha256(signerInfo))
        return verdict(trust::badAlgorithm, 0);
    Certificates included(CMS_get1_certs(cms.get()));
    X509* signer = includedSigner(signerInfo, included.get());
    if (signer == nullptr)
        return verdict(trust::noSignerCert, 0);
    // First the digest and the signature over the content, then the chain.
    if (!contentMatchesSigner(cms.get(), signerInfo, signer, signedFile, fileHash))
        return verdict(trust::badDigest, 0);
    std::vector<std::string> chainFingerprints;
    SignatureCheck chain =
        checkSignerChain(signer, included.get(), facts != nullptr ? &chainFingerprints : nullptr,
                         facts != nullptr ? &facts->missingRoot : nullptr);
    if (chain.result != trust::ok)
        return chain;
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0)
        return verdict(trust::wrongUsage, 0);
    if (facts != nullptr) {
        facts->chainFingerprints = std::move(chainFingerprints);
        facts->signingTime = signingTimeOf(signerInfo);
        describeSigner(signer, *facts);
    }
    return verdict(trust::ok, 0);
}

// The file is read, never mapped: a map of a build of some hundred megabytes
// counts in full in the starter's resident memory.
SignatureCheck checkFile(const std::string& path, SignerFacts* facts,
                         std::optional<FileDigest>* fileHash) {
    SignedFile signedFile;
    switch (openSignedFile(path, signedFile)) {
    case Opened::missing:
        return verdict(trust::noSignature, systemError::fileNotFound);
    case Opened::notSigned:
        return notSigned();
    case Opened::unreadable:
        return verdict(trust::noSignature, systemError::invalidData);
    case Opened::ok:
        break;
    }
    return checkSignedFile(signedFile, facts, fileHash);
}

} // namespace

SignatureCheck checkFileSignatureDetailed(const std::string& path) {
    return checkFile(path, nullptr, nullptr);
}

SignatureCheck checkFileSignatureWithFacts(const std::string& path, SignerFacts& facts,
                                           std::optional<FileDigest>* fileHash) {
    return checkFile(path, &facts, fileHash);
}

bool signatureCheckHashesFile() {
    return true;
}

std::optional<std::int64_t> readSigningTime(const std::string& path) {
    SignedFile signedFile;
    if (openSignedFile(path, signedFile) != Opened::ok)
        return std::nullopt;
    CMS_SignerInfo* signerInfo = nullptr;
    Cms cms = readSignedData(signedFile.signature, signerInfo);
    return cms ? signingTimeOf(signerInfo) : std::nullopt;
}

std::optional<std::uint64_t> readFileVersion(const std::string&) {
    return std::nullopt; // an ELF file carries no version resource
}

SignatureCheck checkRunningImageSignature() {
    // Opening the link itself gives the loaded file, even when its path has
    // since been replaced; the whole image is read through that one descriptor.
    return checkFileSignatureDetailed("/proc/self/exe");
}
