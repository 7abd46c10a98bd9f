// What a signature check's result means to the user. Only OS-independent code.
#include "signature/signature.h"

#include "support/log.h"
#include "support/system.h"

#include <cstdio>

std::int32_t checkFileSignature(const std::string& path) {
    return checkFileSignatureDetailed(path).result;
}

std::string signatureFailureMessage(const SignatureCheck& check, const std::string& programPath) {
    char text[4096];
    switch (check.result) {
    case trust::noSignature:
        if (check.lastError == static_cast<std::uint32_t>(trust::noSignature) ||
            check.lastError == static_cast<std::uint32_t>(trust::subjectFormUnknown) ||
            check.lastError == static_cast<std::uint32_t>(trust::providerUnknown))
            std::snprintf(text, sizeof text, "The file \"%s\" is not signed.\n",
                          programPath.c_str());
        else
            std::snprintf(text, sizeof text,
                          "An unknown error occurred trying to verify the signature of the \"%s\" "
                          "file.\n",
                          programPath.c_str());
        return text;
    case trust::explicitDistrust:
        return "The signature is present, but specifically disallowed.\n";
    case trust::subjectNotTrusted:
        return "The signature is present, but not trusted.\n";
    case trust::securitySettings:
        return "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher "
               "wasn't explicitly trusted by the admin and admin policy has disabled user trust. "
               "No signature, publisher or timestamp errors.\n";
    default:
        std::snprintf(text, sizeof text, "signature error: 0x%x.\n",
                      static_cast<unsigned>(check.result));
        return text;
    }
}

bool verifyOwnSignature(const std::string& programPath) {
    // The path on the command line is whatever the caller wrote; the file that
    // matters is the one this process was loaded from.
    SignatureCheck check = checkRunningImageSignature();
    if (check.result == trust::ok) {
        logInfo("The file \"%s\" is signed and the signature was verified.\n",
                escapeForLog(programPath).c_str());
        return true;
    }
    showMessage("%s", signatureFailureMessage(check, programPath).c_str());
    exitProcess(1);
}
