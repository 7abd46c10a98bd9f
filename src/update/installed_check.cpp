// Only OS-independent code: the check is the signature unit's, files go
// through update_files.h.
#include "update/installed_check.h"

#include "signature/signature.h"
#include "support/file_stream.h"
#include "support/log.h"
#include "support/system.h"
#include "update/download_policy.h"
#include "update/install_download.h"
#include "update/previous_build.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_files.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// What "-nodowngrade" compares the installed viewer with: the build it
// replaced, when one is kept ("-rollback"); otherwise nothing is known.
BuildAge replacedBuildAge(const std::string& exePath) {
    if (!previousBuildKept(exePath))
        return {};
    // The ages noted in the kept build's record come first; the executable itself is read for its
    // signing time and version only when the record gives none.
    if (std::optional<BuildAge> stored =
            storedBuildAge(readRecordFile(previousRecordPath(exePath))))
        return *stored;
    const std::string previous = previousBuildPath(exePath);
    return {readSigningTime(previous), readFileVersion(previous)};
}

// Appends to `content` in pieces of 64 KiB. On a read error the pieces before it stay there, so
// the content counts only when this returns true.
bool readWhole(const std::string& path, std::string& content) {
    FileStream file(openFile(path, "rb"));
    if (!file)
        return false;
    std::vector<char> buffer(1 << 16);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        content.append(buffer.data(), got);
    // A count of zero ends the loop at the end of the file and on an error alike; only the
    // stream's error flag tells them apart.
    return std::ferror(file.get()) == 0;
}

// Why the installed viewer fails the protections; empty when it meets them.
std::string recheck(const std::string& exePath, const std::optional<std::string>& tagText,
                    const DownloadProtections& protections) {
    // The installed file is only read: the tag comes out of this copy in memory, and the first
    // step that fails gives the reason.
    std::string content;
    if (!readWhole(exePath, content))
        return "it cannot be read: " + systemErrorText(lastFileError());
    // Without a tag, or with an empty one, the bytes are checked as they stand. Otherwise the
    // marker must be back before the signature is checked, since the stamp changed bytes of the
    // build.
    if (tagText && !tagText->empty() && !unstampTag(content, *tagText))
        return "the site's tag text is not where a stamp puts it";
    // The signature check takes a path, so the restored bytes need a file of their own.
    TemporaryFile copy(exePath);
    if (!writeWholeFile(copy, reinterpret_cast<const unsigned char*>(content.data()),
                        content.size()))
        return "it cannot be copied for the check";
    SignerFacts facts;
    std::int32_t result = checkFileSignatureWithFacts(copy.path(), facts).result;
    if (result != trust::ok) {
        // Eight hex digits at most make 39 characters and the NUL, which fits.
        char reason[64];
        std::snprintf(reason, sizeof reason, "it is not correctly signed (0x%x)",
                      static_cast<unsigned>(result));
        return reason;
    }
    // The facts come from the copy, but the age to compare with and the name in the message belong
    // to the installed path.
    std::string refusal =
        protectionRefusal(facts, replacedBuildAge(exePath), protections, escapeForLog(exePath),
                          static_cast<std::int64_t>(std::time(nullptr)));
    // The caller puts the reason in the middle of a log sentence, so a line end at its back has to
    // go.
    if (!refusal.empty() && refusal.back() == '\n')
        refusal.pop_back();
    return refusal;
}

} // namespace

bool unstampTag(std::string& bytes, const std::string& tagText) {
    // With the NUL in the search, a tag does not match where it is only the beginning of a longer
    // text. recheck passes no empty tag: that would match any NUL with an "X" behind it.
    const std::string stamped = tagText + '\0';
    for (std::size_t at = bytes.find(stamped); at != std::string::npos;
         at = bytes.find(stamped, at + 1)) {
        std::size_t end = at + stamped.size();
        // A short tag leaves the marker's own "X" behind its NUL; a long one
        // ran on into the block's "X" filler.
        if (end < bytes.size() && bytes[end] == 'X') {
            // The length stays the same. For the tag "ab" three bytes are put back, the marker's
            // first three, and the rest of the marker still stands behind them. Where a tag ran
            // past the marker's length, the bytes beyond it become "X" again.
            for (std::size_t i = 0; i < stamped.size(); ++i)
                bytes[at + i] = i < tagMarker.size() ? tagMarker[i] : 'X';
            return true;
        }
    }
    return false;
}

bool recordChecksCover(const std::string& record, const DownloadProtections& protections) {
    if (protections.signers.empty() && !protections.noDowngrade)
        return true;
    // A record without the note is compared as if it named the default, empty protections.
    return checkCovers(recordedChecks(record).value_or(protectionsText({})), protections);
}

InstalledCheck checkInstalledViewer(const std::string& exePath, const std::string& infPath,
                                    const std::optional<std::string>& tagText,
                                    const DownloadProtections& protections) {
    if (protections.signers.empty() && !protections.noDowngrade)
        return InstalledCheck::covered;
    std::string record = readRecordFile(infPath);
    // An absent tag and an empty one both give the empty fingerprint, so they match the same
    // records.
    std::string fingerprint = tagText && !tagText->empty() ? scrambleTag(*tagText) : "";
    if (record.empty() || !recordMatchesFingerprint(record, fingerprint) ||
        !fileStatus(exePath).exists)
        return InstalledCheck::covered;
    // The cheap answer from the record comes before recheck, which reads and copies the whole
    // viewer.
    if (recordChecksCover(record, protections))
        return InstalledCheck::covered;
    std::string reason = recheck(exePath, tagText, protections);
    const std::string path = escapeForLog(exePath);
    if (!reason.empty()) {
        logError("The installed viewer %s was checked under weaker protections than this "
                 "site's and does not meet them: %s. It is not started; a checked build is "
                 "fetched.\n",
                 path.c_str(), reason.c_str());
        return InstalledCheck::refused;
    }
    logInfo("The installed viewer %s was checked again under this site's protections and "
            "meets them.\n",
            path.c_str());
    // Noted only after a pass, so that the next start can answer from the record. A refused viewer
    // gets no note and is checked again.
    addRecordLine(infPath, "checked", protectionsText(protections));
    return InstalledCheck::passed;
}
