// Signature check on Windows: WinVerifyTrust with the generic Authenticode policy.
#include "signature/signature.h"
#include "support/scoped_crypt_win32.h"
#include "support/system.h"
#include "support/win32_support.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <winver.h>

#include <cstring>
#include <vector>

namespace {

// WINTRUST_DATA as of Windows 8, with pSignatureSettings: 52 bytes on 32-bit.
// mingw-w64's header stops before that member.
struct WintrustData {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
#if defined(_M_IX86) || defined(__i386__)
static_assert(sizeof(WintrustData) == 52);
#endif

} // namespace

namespace {

std::string hexText(const BYTE* bytes, DWORD count) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < count; ++i) {
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}

// Where the certificate store cannot give the SHA-256 property (Wine knows
// only the SHA-1 and MD5 ones), the same fingerprint hashed from the encoding.
bool sha256OfEncoding(PCCERT_CONTEXT certificate, BYTE (&hash)[32], DWORD& size) {
    size = sizeof hash;
    return CryptHashCertificate2(L"SHA256", 0, nullptr, certificate->pbCertEncoded,
                                 certificate->cbCertEncoded, hash, &size) != FALSE;
}

std::optional<std::int64_t> secondsSinceEpoch(const FILETIME& time);

void describeSigner(PCCERT_CONTEXT certificate, SignerFacts& facts) {
    char name[256] = {};
    if (CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                           sizeof name) > 1)
        facts.signerName = name;
    if (certificate->pCertInfo != nullptr)
        facts.signerNotAfter = secondsSinceEpoch(certificate->pCertInfo->NotAfter);
}

// The SHA-256 fingerprints of the first signer's chain as the provider built it.
void collectChainFingerprints(HANDLE stateData, SignerFacts& facts) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    for (DWORD i = 0; signer != nullptr && i < signer->csCertChain; ++i) {
        PCCERT_CONTEXT certificate = signer->pasCertChain[i].pCert;
        if (i == 0 && certificate != nullptr)
            describeSigner(certificate, facts);
        BYTE hash[32];
        DWORD size = sizeof hash;
        if (certificate != nullptr &&
            CertGetCertificateContextProperty(certificate, CERT_SHA256_HASH_PROP_ID, hash, &size))
            facts.chainFingerprints.push_back(hexText(hash, size));
        else if (certificate != nullptr && sha256OfEncoding(certificate, hash, size))
            facts.chainFingerprints.push_back(hexText(hash, size));
    }
}

// The root an untrusted chain ends at: the top certificate's own name when it
// is self-signed, else that of its issuer, which the chain lacks.
std::string missingRootOf(HANDLE stateData) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 ||
        signer->pasCertChain[signer->csCertChain - 1].pCert == nullptr)
        return "";
    const CERT_INFO* top = signer->pasCertChain[signer->csCertChain - 1].pCert->pCertInfo;
    CERT_NAME_BLOB subject = top->Subject, issuer = top->Issuer;
    CERT_NAME_BLOB* root =
        CertCompareCertificateName(X509_ASN_ENCODING, &subject, &issuer) ? &subject : &issuer;
    char text[512] = {};
    if (CertNameToStrA(X509_ASN_ENCODING, root, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                       text, sizeof text) <= 1)
        return "";
    return text;
}

std::optional<std::int64_t> secondsSinceEpoch(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    constexpr std::uint64_t epochTicks = 116444736000000000ull; // 1601 to 1970 in 100 ns
    if (ticks.QuadPart < epochTicks)
        return std::nullopt;
    return static_cast<std::int64_t>((ticks.QuadPart - epochTicks) / 10000000ull);
}

// The signed attribute signingTime among `attributes`.
std::optional<std::int64_t> signingTimeAmong(const CRYPT_ATTRIBUTES& attributes) {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
        if (std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 || attribute.cValue == 0)
            continue;
        FILETIME time{};
        DWORD size = sizeof time;
        if (CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_RSA_signingTime,
                              attribute.rgValue[0].pbData, attribute.rgValue[0].cbData, 0, &time,
                              &size))
            return secondsSinceEpoch(time);
    }
    return std::nullopt;
}

// The trust request; when it succeeds and `facts` is given, also who signed and when.
SignatureCheck verifyTrust(const std::string& path, SignerFacts* facts) {
    std::wstring widePath = pathToWide(path);

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = widePath.c_str();
    fileInfo.hFile = nullptr;
    fileInfo.pgKnownSubject = nullptr;

    WintrustData data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    DWORD lastError = GetLastError();
    if (result == 0 && facts != nullptr) {
        collectChainFingerprints(data.hWVTStateData, *facts);
        facts->signingTime = readSigningTime(path);
        facts->fileVersion = readFileVersion(path);
    }
    if (result == trust::untrustedRoot && facts != nullptr)
        facts->missingRoot = missingRootOf(data.hWVTStateData);
    // The provider keeps state after a failed check too: it is released on every path.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return {static_cast<std::int32_t>(result), static_cast<std::uint32_t>(lastError)};
}

} // namespace

SignatureCheck checkFileSignatureDetailed(const std::string& path) {
    return verifyTrust(path, nullptr);
}

SignatureCheck checkFileSignatureWithFacts(const std::string& path, SignerFacts& facts,
                                           std::optional<FileDigest>*) {
    return verifyTrust(path, &facts);
}

bool signatureCheckHashesFile() {
    return false;
}

std::optional<std::int64_t> readSigningTime(const std::string& path) {
    // The embedded signature is read as it stands; nothing is compared with the
    // file's bytes, which stamping has changed since signing.
    std::wstring widePath = pathToWide(path);
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, nullptr, nullptr, nullptr, &store, &message, nullptr))
        return std::nullopt;
    ScopedCertificateStore storeOwner(store);
    ScopedCryptMessage messageOwner(message);
    std::optional<std::int64_t> time;
    DWORD size = 0;
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        std::vector<BYTE> buffer(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            // Only what the publisher signed: a time stamp among the
            // unauthenticated attributes can be added to any old build.
            const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
            time = signingTimeAmong(signer->AuthAttrs);
        }
    }
    return time;
}

std::optional<std::uint64_t> readFileVersion(const std::string& path) {
    std::wstring widePath = pathToWide(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(widePath.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE)
        return std::nullopt;
    return (std::uint64_t{fixed->dwFileVersionMS} << 32) | fixed->dwFileVersionLS;
}

SignatureCheck checkRunningImageSignature() {
    // Windows does not let a running image be overwritten or deleted; its module
    // path names it.
    return checkFileSignatureDetailed(moduleFileName());
}
