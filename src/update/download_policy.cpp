// The accepted publishers and the no-downgrade rule. Only OS-independent code.
#include "update/download_policy.h"

#include "support/http_date.h"

#include <algorithm>
#include <cstdio>

namespace {

// One match anywhere in the chain is enough, so listing an issuer's fingerprint accepts the
// signers below it too. The comparison is exact text, so both lists must spell fingerprints the
// same way. An empty chain matches nothing.
bool holdsAcceptedSigner(const SignerFacts& download, const DownloadProtections& protections) {
    return std::any_of(download.chainFingerprints.begin(), download.chainFingerprints.end(),
                       [&](const std::string& fingerprint) {
                           return std::find(protections.signers.begin(), protections.signers.end(),
                                            fingerprint) != protections.signers.end();
                       });
}

} // namespace

std::string formatSigningTime(std::int64_t secondsSinceEpoch) {
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 this
    // gives day 0 and rest -1, which the correction turns into day -1 and rest 86399: 1969-12-31
    // 23:59:59.
    std::int64_t days = secondsSinceEpoch / 86400, rest = secondsSinceEpoch % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilDate date = civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(date.year), static_cast<long long>(date.month),
                  static_cast<long long>(date.day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

std::string formatFileVersion(std::uint64_t version) {
    return std::to_string(version >> 48) + "." + std::to_string((version >> 32) & 0xffff) + "." +
           std::to_string((version >> 16) & 0xffff) + "." + std::to_string(version & 0xffff);
}

std::string protectionRefusal(const SignerFacts& download, const BuildAge& installed,
                              const DownloadProtections& protections, const std::string& exePath,
                              std::int64_t now) {
    // An empty signer list sets no restriction. This test comes before the downgrade switch, so it
    // applies whether or not downgrades are allowed.
    if (!protections.signers.empty() && !holdsAcceptedSigner(download, protections)) {
        std::string chain = download.chainFingerprints.empty()
                                ? std::string("no certificate")
                                : joinFingerprints(download.chainFingerprints);
        return "The download of " + exePath +
               " is not signed by a publisher this site accepts and is not used; its signer's "
               "chain holds " +
               chain + ".\n";
    }
    if (!protections.noDowngrade)
        return "";
    // Once installed, a build signed on a clock far ahead would block every
    // genuine build after it.
    if (download.signingTime && *download.signingTime > now + largestClockLead)
        return "The download of " + exePath + " was signed at " +
               formatSigningTime(*download.signingTime) +
               ", more than a day ahead of this computer's clock (" + formatSigningTime(now) +
               "), and is not used.\n";
    // When both builds have a file version, it alone decides and the signing times are not
    // compared with each other. An equal version passes, so the same version can be installed
    // again even if it was signed earlier. The clock test above has already been applied.
    if (download.fileVersion && installed.fileVersion) {
        if (*download.fileVersion < *installed.fileVersion)
            return "The download of " + exePath + " has the file version " +
                   formatFileVersion(*download.fileVersion) +
                   ", older than the installed viewer's " +
                   formatFileVersion(*installed.fileVersion) + ", and is not used.\n";
        return "";
    }
    // With no pair of versions to compare, the signing time is the only measure of age left, so a
    // download without one is refused even if the installed build has none either.
    if (!download.signingTime)
        return "The download of " + exePath +
               " carries no signing time, which this site requires, and is not used.\n";
    // An installed build's time ahead of the clock (put there before this rule)
    // is not trusted either.
    if (installed.signingTime && *installed.signingTime <= now + largestClockLead &&
        *download.signingTime < *installed.signingTime)
        return "The download of " + exePath + " was signed at " +
               formatSigningTime(*download.signingTime) +
               ", before the installed viewer (signed at " +
               formatSigningTime(*installed.signingTime) + "), and is not used.\n";
    // Reached also when the installed build has no usable signing time, or when both times are
    // equal.
    return "";
}
