// The site's protections of its downloads: the accepted publishers, no going
// back in signing time, and resumed downloads. Only the site block sets them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DownloadProtections {
    // SHA-256 fingerprints (64 lower-case hex digits) of which the chain of a
    // download's signer must hold one; empty: any trusted publisher.
    std::vector<std::string> signers;
    // Refuse a download signed earlier than the installed viewer.
    bool noDowngrade = false;
    // Keep a cut HTTP(S) download beside the viewer and ask for the rest next time.
    bool resume = false;
    // Fetch over HTTP(S) only the blocks of a new build that the installed viewer
    // lacks, as the block index beside the build describes them.
    bool delta = false;
    // Keep the viewer a new build replaces, and put it back when the new
    // build fails its first start.
    bool rollback = false;
    // "-phased HOURS": a new build waits this many hours per wave of the
    // machine's group (0 to 6) before it is taken; 0: at once.
    std::uint32_t phasedHours = 0;
};

// "-phased" takes at most this many hours per wave (a year).
constexpr std::uint32_t largestPhaseHours = 8760;

// Reads "SHA256[,SHA256...]" (64 hex digits each, any case) into `fingerprints`
// in lower case, appending. False, and nothing appended, for any other text.
bool parseSignerList(std::string_view text, std::vector<std::string>& fingerprints);

// The fingerprints as the log and stamp-config show them: comma-separated.
std::string joinFingerprints(const std::vector<std::string>& fingerprints);

// The protections a build is checked under, as a record notes them:
// "signers=SHA256[,SHA256...]" (empty: any trusted publisher), then
// " nodowngrade" when that is on.
std::string protectionsText(const DownloadProtections& protections);

// True when a build checked under the protections `recorded` (as
// protectionsText gives them) also meets `own`: every publisher that check
// accepted is one `own` accepts, and "-nodowngrade" was on when `own` has it.
bool checkCovers(const std::string& recorded, const DownloadProtections& own);
