// What a signature check's result means to the user. Only OS-independent code.
#include "signature/signature.h"

#include "support/http_date.h"
#include "support/log.h"
#include "support/system.h"

#include <cstdio>

namespace {

// One DER element: its tag, and where its contents lie.
struct DerElement {
    unsigned char tag = 0;
    // Offsets count from the start of the whole buffer, not from the enclosing element, so nested
    // elements can be read with the same `data` pointer.
    std::size_t start = 0, length = 0;
};

// Reads the header at `at` and succeeds only if the contents also end within `size`. `start` and
// `length` are set on success alone.
bool readDerElement(const unsigned char* data, std::size_t size, std::size_t at,
                    DerElement& element) {
    if (at + 2 > size)
        return false;
    element.tag = data[at];
    std::size_t length = data[at + 1];
    std::size_t start = at + 2;
    // With the high bit set, the low seven bits count the length bytes that follow, highest first:
    // 82 01 00 means 256. A count of 0, the indefinite form, is not allowed in DER.
    if (length & 0x80) {
        std::size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 4 || start + bytes > size)
            return false;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | data[start + i];
        start += bytes;
    }
    // `start` is at most `size` here, so the subtraction cannot wrap, whereas start + length might
    // on a narrow size_t.
    if (length > size - start)
        return false;
    element.start = start;
    element.length = length;
    return true;
}

// "YYYYMMDDHHMMSS", optional fraction, "Z".
std::optional<std::int64_t> generalizedTime(const unsigned char* text, std::size_t length) {
    // Fourteen digits and the "Z" are the least; this also keeps the digit loop within the text.
    if (length < 15 || text[length - 1] != 'Z')
        return std::nullopt;
    std::int64_t parts[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < widths[i]; ++j, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return std::nullopt;
            parts[i] = parts[i] * 10 + (text[at] - '0');
        }
    // A fraction is passed over, so the result is in whole seconds.
    if (at != length - 1 && text[at] != '.')
        return std::nullopt;
    // Second 60 admits a leap second, which comes out as the first second of the next minute.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 ||
        parts[4] > 59 || parts[5] > 60)
        return std::nullopt;
    // For "20240101123005Z" the time of day adds 43200 + 1800 + 5 = 45005 seconds to the start of
    // the day.
    return daysFromCivil(parts[0], parts[1], parts[2]) * 86400 + parts[3] * 3600 + parts[4] * 60 +
           parts[5];
}

} // namespace

std::optional<std::int64_t> timestampTokenTime(const unsigned char* tstInfo, std::size_t size) {
    // TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber,
    // genTime GeneralizedTime, ... }: genTime is its first GeneralizedTime.
    constexpr unsigned char sequence = 0x30, generalized = 0x18, octetString = 0x04;
    DerElement outer;
    if (tstInfo == nullptr || !readDerElement(tstInfo, size, 0, outer))
        return std::nullopt;
    // Some providers hand the content over still wrapped in its OCTET STRING.
    if (outer.tag == octetString &&
        !readDerElement(tstInfo, outer.start + outer.length, outer.start, outer))
        return std::nullopt;
    // `outer` is now the sequence itself, whether it came bare or wrapped. Its old bounds were
    // passed by value, so reading the inner element into the same variable was sound.
    if (outer.tag != sequence)
        return std::nullopt;
    std::size_t end = outer.start + outer.length;
    // Steps over whole elements without entering them, so nothing nested in messageImprint can be
    // taken for genTime. Each step moves at least the two header bytes, which ends the loop.
    for (std::size_t at = outer.start; at < end;) {
        DerElement element;
        if (!readDerElement(tstInfo, end, at, element))
            return std::nullopt;
        if (element.tag == generalized)
            return generalizedTime(tstInfo + element.start, element.length);
        at = element.start + element.length;
    }
    return std::nullopt;
}

std::int32_t checkFileSignature(const std::string& path) {
    return checkFileSignatureDetailed(path).result;
}

// Meant for a result other than trust::ok, which has no case of its own. A path too long for the
// buffer is cut, not overrun.
std::string signatureFailureMessage(const SignatureCheck& check, const std::string& programPath) {
    char text[4096];
    switch (check.result) {
    case trust::noSignature:
        // These last errors mean that no signature was found. Others, such as the invalidData the
        // POSIX check sets for an unreadable signature, get the unknown-error text.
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
    // Takes the codes without wording of their own, among them trust::badDigest and
    // trust::certExpired.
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
    // The message goes in as an argument, so a percent sign in the path is not read as a format.
    showMessage("%s", signatureFailureMessage(check, programPath).c_str());
    exitProcess(1);
}
