// Only OS-independent code: files go through update_files.h, the check through
// the signature unit.
#include "update/install_download.h"

#include "signature/signature.h"
#include "support/file_stream.h"
#include "support/log.h"
#include "support/system.h"
#include "update/executable_kind.h"
#include "update/fleet_events.h"
#include "update/kept_index.h"
#include "update/previous_build.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "update/sha256.h"
#include "update/update_attempt.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// What "-nodowngrade" compares a download with: what was checked when the
// viewer in place was installed; for a record without it (an older starter's)
// what the viewer's own file says.
BuildAge installedBuildAge(const std::string& exePath) {
    // The stored age is used as a whole or not at all; its parts are not mixed with those read
    // from the file.
    if (std::optional<BuildAge> stored = storedBuildAge(readRecordFile(exePath + ".inf")))
        return *stored;
    return {readSigningTime(exePath), readFileVersion(exePath)};
}

// A verdict that refuses with the ERROR line `refusal` (one line with its end).
DownloadVerdict refusedWith(const std::string& refusal, std::optional<Sha256Digest> fileHash) {
    // `refusal` must not be empty, as back() needs a character. The reason is the same text
    // without its line feed. The age stays empty, because takeVerdict copies it for a passed build
    // alone.
    return {.passed = false,
            .errorLine = refusal,
            .reason = refusal.back() == '\n' ? refusal.substr(0, refusal.size() - 1) : refusal,
            .age = {},
            .fileHash = fileHash};
}

// The record of the build just installed over the target's executable.
void writeRecord(const UpdateTarget& target, const std::string& stamp,
                 const CheckedBuild& checked) {
    const DownloadProtections& protections = target.protections;
    // The protections are put into the record when signers are named or downgrades barred;
    // rollback by itself does not count.
    bool guarded = !protections.signers.empty() || protections.noDowngrade;
    // The size as installed: what a later call compares the file on disk with.
    FileStatus installed = fileStatus(target.exePath);
    // Has to run after the replace and the stamping, so that the size is that of the file now in
    // place. What is not known or not wanted is left absent.
    RecordDetails details{
        protections.noDowngrade ? std::optional<BuildAge>(checked.age) : std::nullopt,
        guarded ? protectionsText(protections) : std::string(),
        installed.exists ? std::optional<std::uint64_t>(installed.size) : std::nullopt,
        checked.sha256};
    const std::string& infPath = target.infPath;
    if (writeRecordFile(infPath, stamp, target.fingerprint, details))
        return;
    // The install still counts as done: the caller gets no failure from here, and the viewer is
    // left without a record.
    logError("Can not write %s.\n", escapeForLog(infPath).c_str());
    // The old record describes the viewer that was replaced.
    deleteFile(infPath);
}

// Exactly one source is expected: without a temporary file `kept` is dereferenced unchecked.
bool replaceExecutable(const CheckedDownload& download, const std::string& exePath) {
    if (download.temporary != nullptr)
        return download.temporary->installOver(exePath, true);
    const std::string& keptPath = download.kept->dataPath;
    std::uint32_t error = installFileOver(keptPath, exePath, true);
    if (error != 0)
        logError("Can not replace %s with %s: %s\n", escapeForLog(exePath).c_str(),
                 escapeForLog(keptPath).c_str(), systemErrorText(error).c_str());
    // Comes after the install, which still needs the data file. After a failed replace there is
    // nothing left to resume from either.
    removeResumeFiles(*download.kept);
    return error == 0;
}

// Stamps the tag text into a file that was checked, where its first marker
// that counts lies (to `at`). A build without one ends the process, as a whole
// download does.
bool stampCheckedFile(const std::string& path, const std::optional<std::string>& tagText,
                      const TagPlace& place, std::optional<std::size_t>& at) {
    // Without a text, or with an empty one, the file stays as it was published and `at` is not
    // set.
    if (!tagText || tagText->empty())
        return true;
    FileStatus status = fileStatus(path);
    std::optional<std::size_t> marker = place.marker;
    // A marker known to be absent is not searched for again; it goes on as absent, and
    // tagPlaceOrEnd ends the process.
    if (!place.markerKnown) {
        TagMarkerScanner scanner;
        if (!feedKeptBytes(path, status.size, &scanner, nullptr)) {
            logWriteFailure(path);
            return false;
        }
        marker = scanner.firstMarker();
    }
    // `at` is set before the write, so the caller gets the place even when the write then fails.
    at = tagPlaceOrEnd(path, marker, static_cast<std::size_t>(status.size), tagText->size());
    return stampTagAt(path, *tagText, *at);
}

// Stamps the tag text where it was found in the fetched bytes; without a
// marker that counts the file is refused.
bool stampFoundTag(const std::string& path, const std::optional<std::string>& tagText,
                   std::optional<std::size_t> at) {
    if (!tagText)
        return true;
    // A missing place gives false without a log line, and the caller then does not install.
    return at && stampTagAt(path, *tagText, *at);
}

} // namespace

// Runs the checks in a fixed order and stops at the first refusal: system, signature, protections.
// The file is read but not changed, so this has to come before the tag text is stamped into it.
DownloadVerdict judgeDownload(const std::string& path, const UpdateTarget& target) {
    const std::string exeName = escapeForLog(target.exePath);
    std::string foreign = foreignExecutableRefusal(path, exeName);
    // No hash is at hand yet at this point; checkDownload reads the file for it.
    if (!foreign.empty())
        return refusedWith(foreign, std::nullopt);
    SignerFacts facts;
    std::optional<Sha256Digest> fileHash;
    std::int32_t result = checkFileSignatureWithFacts(path, facts, &fileHash).result;
    if (result != trust::ok) {
        char code[16];
        // The cast shows a negative result by its 32 bits: -1 becomes 0xffffffff. Ten characters
        // and the NUL fit the buffer.
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(result));
        DownloadVerdict verdict =
            refusedWith("The download of " + exeName + " is not correctly signed (" + code +
                            ") and is not used.\n",
                        fileHash);
        // Replaces the reason made from the ERROR line, so that what is remembered does not repeat
        // the executable's name.
        verdict.reason = std::string("the download is not correctly signed (") + code + ")";
        return verdict;
    }
    const DownloadProtections& protections = target.protections;
    BuildAge installed;
    // The viewer in place is looked at just for this comparison; elsewhere its age stays empty.
    if (protections.noDowngrade)
        installed = installedBuildAge(target.exePath);
    std::string refusal = protectionRefusal(facts, installed, protections, exeName,
                                            static_cast<std::int64_t>(std::time(nullptr)));
    if (!refusal.empty())
        return refusedWith(refusal, fileHash);
    return {.passed = true,
            .errorLine = {},
            .reason = {},
            .age = {facts.signingTime, facts.fileVersion},
            .fileHash = fileHash};
}

// Turns a verdict into its lasting effects, apart from judgeDownload, which has none. On a refusal
// `checked` gets the hash but no age, and must not be used for an install.
bool takeVerdict(const DownloadVerdict& verdict, const UpdateTarget& target,
                 const std::string& stamp, std::uint64_t size, const std::string& sha256,
                 CheckedBuild& checked) {
    checked.sha256 = sha256;
    if (verdict.passed) {
        checked.age = verdict.age;
        return true;
    }
    // The line goes through "%s" so that a percent sign in a path is not taken as a format.
    logError("%s", verdict.errorLine.c_str());
    noteRefused(verdict.reason);
    rememberRefusedBuild(target.exePath, target.protections, stamp, size, verdict.reason);
    // With an empty hash no event is kept, though the build was already handed on as refused by
    // its stamp and size.
    noteRefusedBuildEvent(target.exePath, sha256);
    return false;
}

bool checkDownload(const std::string& path, const UpdateTarget& target, const std::string& stamp,
                   std::uint64_t size, const std::optional<Sha256Digest>& published,
                   CheckedBuild& checked) {
    DownloadVerdict verdict = judgeDownload(path, target);
    // The hash taken on arrival comes first, then the check's own; both spare another read of the
    // file.
    std::optional<Sha256Digest> hash = published ? published : verdict.fileHash;
    // Not hashed on the way: read once more, for the record or the refusal.
    if (!hash)
        hash = hashOfFile(path);
    // A hash that could not be had becomes an empty text and does not turn a passed download into
    // a refusal.
    return takeVerdict(verdict, target, stamp, size, hash ? hexDigest(*hash) : std::string(),
                       checked);
}

std::optional<Sha256Digest> hashOfFile(const std::string& path) {
    Sha256 hash;
    FileStatus status = fileStatus(path);
    // A file that ends before the size just asked for gives no hash, instead of the hash of a
    // part.
    if (!status.exists || !feedKeptBytes(path, status.size, nullptr, &hash))
        return std::nullopt;
    return hash.finish();
}

std::size_t tagPlaceOrEnd(const std::string& path, std::optional<std::size_t> marker,
                          std::size_t size, std::size_t tagLength) {
    std::optional<std::size_t> at = stampOffset(marker, size, tagLength);
    // The file is deleted before the process ends, as nothing after exitProcess would do it. That
    // call must not return: `at` is empty here.
    if (!at) {
        deleteFile(path);
        showMessage("Unable to load correct version");
        exitProcess(1);
    }
    return *at;
}

bool stampTagAt(const std::string& path, const std::string& tagText, std::size_t at) {
    // The extra byte is the NUL that c_str() supplies: a text of 3 characters writes 4 bytes,
    // which ends it inside whatever stood there before.
    if (writeBytesAt(path, at, tagText.c_str(), tagText.size() + 1))
        return true;
    logWriteFailure(path);
    return false;
}

bool installWholeDownload(TemporaryFile& download, const UpdateTarget& target,
                          const std::string& stamp, std::uint64_t size, const TagPlace& place,
                          const std::optional<Sha256Digest>& published) {
    CheckedBuild checked;
    std::optional<std::size_t> at;
    // The order of the two calls matters: the check fills `checked`, and a refusal stops before
    // anything is stamped or installed. The place of the tag text is not handed on.
    return checkDownload(download.path(), target, stamp, size, published, checked) &&
           installCheckedDownload(download, target, stamp, place, checked, at);
}

bool installCheckedDownload(TemporaryFile& download, const UpdateTarget& target,
                            const std::string& stamp, const TagPlace& place,
                            const CheckedBuild& checked, std::optional<std::size_t>& stampedAt) {
    // `stampedAt` is set on the first path alone; with a place found earlier the caller knows it
    // already.
    bool stamped = place.inFile
                       ? stampCheckedFile(download.path(), target.tagText, place, stampedAt)
                       : stampFoundTag(download.path(), target.tagText, place.found);
    // Stamped before the install, so a failed stamp leaves the viewer in place untouched.
    return stamped && installAndRecord({.temporary = &download}, target, stamp, checked);
}

bool installAndRecord(const CheckedDownload& download, const UpdateTarget& target,
                      const std::string& stamp, const CheckedBuild& checked) {
    // Has to come before the replace, while the executable and its record still belong to the
    // previous build.
    if (target.protections.rollback)
        keepPreviousBuild(target.exePath, target.infPath);
    // Done ahead of the replace, so a process that ends between the two steps leaves no earlier
    // index with the new viewer. It is gone even if the replace fails.
    forgetKeptIndex(target.exePath);
    if (!replaceExecutable(download, target.exePath))
        return false;
    // The record and the refused builds are touched once the new viewer is in place; after a
    // failed replace both still fit the old one.
    writeRecord(target, stamp, checked);
    forgetRefusedBuilds(target.exePath);
    return true;
}

// Reads in pieces, so a large build is never held in memory whole, and serves a scan and a hash in
// one pass. True means that all `count` bytes were fed; on false the scanner and hash may have
// seen a part and are not to be used.
bool feedKeptBytes(const std::string& path, std::uint64_t count, TagMarkerScanner* scanner,
                   Sha256* hash) {
    FileStream file(openFile(path, "rb"));
    if (!file)
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    while (count > 0) {
        // The last piece is cut to what is left: 100000 bytes are read as 65536 and 34464, and
        // bytes after `count` are not fed.
        std::size_t want = count < buffer.size() ? static_cast<std::size_t>(count) : buffer.size();
        std::size_t got = std::fread(buffer.data(), 1, want, file.get());
        // End of file and a read error both stop here; the rest still in `count` makes the result
        // false.
        if (got == 0)
            break;
        if (scanner != nullptr)
            scanner->feed(buffer.data(), static_cast<std::uint32_t>(got));
        if (hash != nullptr)
            hash->update(buffer.data(), got);
        count -= got;
    }
    return count == 0;
}

void logWriteFailure(const std::string& path) {
    // Fetched before anything else, since later calls could change the last error. For the same
    // reason this function has to be called right after the write that failed.
    std::uint32_t error = lastFileError();
    logError("Can not write %s: %s\n", escapeForLog(path).c_str(), systemErrorText(error).c_str());
}

bool writeWholeFile(TemporaryFile& file, const unsigned char* bytes, std::size_t count) {
    FileStream stream(file.openStream());
    if (!stream)
        return false;
    bool written = std::fwrite(bytes, 1, count, stream.get()) == count;
    // Closed here, so that a write the stream held back and that fails is seen.
    written = std::fclose(stream.release()) == 0 && written;
    if (!written)
        logWriteFailure(file.path());
    return written;
}
