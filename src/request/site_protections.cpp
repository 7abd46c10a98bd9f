// The "-signer" list of the site block.
#include "request/site_protections.h"

#include <algorithm>

namespace {

// A SHA-256 digest has 32 bytes, two hex digits each.
constexpr std::size_t fingerprintDigits = 64;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One letter case lets fingerprints be compared as plain strings in checkCovers.
char lowerHex(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool parseSignerList(std::string_view text, std::vector<std::string>& fingerprints) {
    // Collected apart, so that a bad item leaves `fingerprints` as it was.
    std::vector<std::string> read;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // This also refuses an empty list, a trailing comma and blanks around an item.
        if (item.size() != fingerprintDigits)
            return false;
        std::string fingerprint;
        for (char c : item) {
            if (!isHexDigit(c))
                return false;
            fingerprint += lowerHex(c);
        }
        read.push_back(fingerprint);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // Appends to what is there and keeps duplicates.
    fingerprints.insert(fingerprints.end(), read.begin(), read.end());
    return true;
}

std::string joinFingerprints(const std::vector<std::string>& fingerprints) {
    std::string joined;
    for (const std::string& fingerprint : fingerprints) {
        if (!joined.empty())
            joined += ',';
        joined += fingerprint;
    }
    return joined;
}

// checkCovers reads this format back, so the two must change together. No signers and no downgrade
// protection give just "signers=".
std::string protectionsText(const DownloadProtections& protections) {
    return "signers=" + joinFingerprints(protections.signers) +
           (protections.noDowngrade ? " nodowngrade" : "");
}

// Tells whether the recorded check was at least as strict as `own` demands.
bool checkCovers(const std::string& recorded, const DownloadProtections& own) {
    constexpr std::string_view prefix = "signers=";
    constexpr std::string_view noDowngradeWord = " nodowngrade";
    std::string_view text = recorded;
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    // The suffix must come off before the list is parsed, or the last fingerprint would be too
    // long.
    bool noDowngrade = text.ends_with(noDowngradeWord);
    if (noDowngrade)
        text.remove_suffix(noDowngradeWord.size());
    if (own.noDowngrade && !noDowngrade)
        return false;
    // With no signers demanded, the recorded list does not matter.
    if (own.signers.empty())
        return true;
    std::vector<std::string> accepted;
    if (text.empty() || !parseSignerList(text, accepted))
        return false; // any publisher was accepted, or the line is not ours
    // Each recorded signer must be among our own: recorded A is covered by A and B, but recorded A
    // and B is not covered by A alone.
    for (const std::string& signer : accepted)
        if (std::find(own.signers.begin(), own.signers.end(), signer) == own.signers.end())
            return false;
    return true;
}
