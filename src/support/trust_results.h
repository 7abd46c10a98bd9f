// The WinVerifyTrust results (HRESULTs) and last-error codes that the
// signature checks report on every platform.
#pragma once

#include <cstdint>

namespace trust {
enum Result : std::int32_t {
    ok = 0,
    badAlgorithm = static_cast<std::int32_t>(0x80090008),       // NTE_BAD_ALGID
    noSignerCert = static_cast<std::int32_t>(0x80096002),       // TRUST_E_NO_SIGNER_CERT
    badDigest = static_cast<std::int32_t>(0x80096010),          // TRUST_E_BAD_DIGEST
    securitySettings = static_cast<std::int32_t>(0x80092026),   // CRYPT_E_SECURITY_SETTINGS
    providerUnknown = static_cast<std::int32_t>(0x800B0001),    // TRUST_E_PROVIDER_UNKNOWN
    subjectFormUnknown = static_cast<std::int32_t>(0x800B0003), // TRUST_E_SUBJECT_FORM_UNKNOWN
    subjectNotTrusted = static_cast<std::int32_t>(0x800B0004),  // TRUST_E_SUBJECT_NOT_TRUSTED
    noSignature = static_cast<std::int32_t>(0x800B0100),        // TRUST_E_NOSIGNATURE
    certExpired = static_cast<std::int32_t>(0x800B0101),        // CERT_E_EXPIRED
    untrustedRoot = static_cast<std::int32_t>(0x800B0109),      // CERT_E_UNTRUSTEDROOT
    wrongUsage = static_cast<std::int32_t>(0x800B0110),         // CERT_E_WRONG_USAGE
    explicitDistrust = static_cast<std::int32_t>(0x800B0111),   // TRUST_E_EXPLICIT_DISTRUST
};
} // namespace trust
