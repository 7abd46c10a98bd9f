// The certificate a server presented when WinHTTP refused it, in words.
#include "transport/refused_certificate_win32.h"

#include "support/win32_support.h"

#include <wincrypt.h>

namespace {

// "CN=name, O=org" with control characters shown as "?": the names are the server's.
std::string nameText(const CERT_NAME_BLOB& name) {
    wchar_t text[512] = {};
    DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    if (CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name), flags, text,
                       static_cast<DWORD>(std::size(text))) <= 1)
        return "";
    for (wchar_t& c : text)
        if (c != L'\0' && c < L' ')
            c = L'?';
    return wideToAnsi(text);
}

// The root the chain needs where the system's store lacks it: the top
// certificate itself when it is self-signed, else its issuer.
std::string missingRoot(PCCERT_CONTEXT certificate) {
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                 &parameters, 0, nullptr, &chain))
        return "";
    std::string root;
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0 &&
        (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
        bool selfSigned = (status & CERT_TRUST_IS_PARTIAL_CHAIN) == 0;
        root = nameText(selfSigned ? top->pCertInfo->Subject : top->pCertInfo->Issuer);
    }
    CertFreeCertificateChain(chain);
    return root;
}

} // namespace

std::optional<http::RefusedCertificate> refusedServerCertificate(HINTERNET request) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        certificate == nullptr)
        return std::nullopt;
    http::RefusedCertificate refused{nameText(certificate->pCertInfo->Subject),
                                     nameText(certificate->pCertInfo->Issuer),
                                     missingRoot(certificate)};
    CertFreeCertificateContext(certificate);
    return refused;
}
