// Only OS-independent code: files go through update_files.h, the transports
// through the HTTP and file-server clients.
#include "update/download.h"

#include "signature/signature.h"
#include "support/log.h"
#include "support/system.h"
#include "transport/file_server_client.h"
#include "transport/server_address.h"
#include "update/delta_download.h"
#include "update/download_policy.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "update/update_attempt.h"
#include "update/update_files.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

std::u16string widePath(const WideServerAddress& wide) {
    return wide.path.value_or(u"");
}

// A failed open shows as a failed send.
void openRequest(HttpRequest& request, const WideServerAddress& wide) {
    request.open(wide.host.value_or(u""), wide.port, wide.transport == TransportKind::Https,
                 wide.proxy);
    if (wide.user)
        request.setCredentials(wide.user, wide.password);
}

void logWriteFailure(const std::string& path) {
    std::uint32_t error = lastFileError();
    logError("Can not write %s: %s\n", escapeForLog(path).c_str(), systemErrorText(error).c_str());
}

void writeRecord(const std::string& infPath, const std::string& stamp,
                 const std::string& fingerprint, const std::optional<BuildAge>& age) {
    if (age ? writeRecordFile(infPath, stamp, fingerprint, *age)
            : writeRecordFile(infPath, stamp, fingerprint))
        return;
    logError("Can not write %s.\n", escapeForLog(infPath).c_str());
    // The old record describes the viewer that was replaced.
    deleteFile(infPath);
}

// What "-nodowngrade" compares a download with: what was checked when the
// viewer in place was installed; for a record without it (an older starter's)
// what the viewer's own file says.
BuildAge installedBuildAge(const std::string& exePath) {
    if (std::optional<BuildAge> stored = storedBuildAge(readRecordFile(exePath + ".inf")))
        return *stored;
    return {readSigningTime(exePath), readFileVersion(exePath)};
}

// What one update works with, whichever the server.
struct UpdateTarget {
    const std::string& exePath;
    const std::string& infPath;
    const std::optional<std::string>& tagText;
    const std::string& fingerprint;
    const DownloadProtections& protections;
};

// A checked and stamped download: a temporary file beside the executable, or
// the kept data file of a resumable download, whose files go either way.
struct CheckedDownload {
    TemporaryFile* temporary = nullptr;
    const ResumeFiles* kept = nullptr;
};

bool replaceExecutable(const CheckedDownload& download, const std::string& exePath) {
    if (download.temporary != nullptr)
        return download.temporary->installOver(exePath, true);
    const std::string& keptPath = download.kept->dataPath;
    std::uint32_t error = installFileOver(keptPath, exePath, true);
    if (error != 0)
        logError("Can not replace %s with %s: %s\n", escapeForLog(exePath).c_str(),
                 escapeForLog(keptPath).c_str(), systemErrorText(error).c_str());
    removeResumeFiles(*download.kept);
    return error == 0;
}

// The last step of every download: the download replaces the executable in
// one step, and the record names the server's `stamp` of what is installed now
// (on a "-nodowngrade" site also what the check found of it, `checked`). No
// build is refused against the new viewer yet.
bool installAndRecord(const CheckedDownload& download, const UpdateTarget& target,
                      const std::string& stamp, const BuildAge& checked) {
    if (!replaceExecutable(download, target.exePath))
        return false;
    writeRecord(target.infPath, stamp, target.fingerprint,
                target.protections.noDowngrade ? std::optional<BuildAge>(checked)
                                               : std::nullopt);
    forgetRefusedBuilds(target.exePath);
    return true;
}

// Feeds the first `count` bytes of the file at `path` to the scanner.
bool feedKeptBytes(const std::string& path, std::uint64_t count, TagMarkerScanner& scanner) {
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr)
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    while (count > 0) {
        std::size_t want = count < buffer.size() ? static_cast<std::size_t>(count) : buffer.size();
        std::size_t got = std::fread(buffer.data(), 1, want, file);
        if (got == 0)
            break;
        scanner.feed(buffer.data(), static_cast<std::uint32_t>(got));
        count -= got;
    }
    std::fclose(file);
    return count == 0;
}

bool writeWholeFile(TemporaryFile& file, const unsigned char* bytes, std::size_t count) {
    std::FILE* stream = file.openStream();
    if (stream == nullptr)
        return false;
    bool written = std::fwrite(bytes, 1, count, stream) == count;
    written = std::fclose(stream) == 0 && written;
    if (!written)
        logWriteFailure(file.path());
    return written;
}

// How the server's stamp compares with the record: the executable is current,
// the server did not answer, the server's build was refused earlier, or a
// download is due.
enum class StampAnswer { current, unanswered, refusedEarlier, download };

// Asks the file server for the stamp of `path` into `stamp` and compares it
// with the record, unless `force`. The record stays until a new viewer is
// installed.
StampAnswer askFileServer(FClientUpdater& client, const UpdateTarget& target, bool force,
                          const std::string& path, std::string& stamp) {
    std::optional<std::string> stored;
    if (!force) {
        std::string record = readRecordFile(target.infPath);
        if (recordMatchesFingerprint(record, target.fingerprint))
            stored = storedFileServerStamp(record);
    }
    const std::string tag = target.tagText.value_or("");
    fileServer::StampAnswer answer = client.queryModificationTime(stored ? stored->c_str() : "0",
                                                                  path.c_str(), tag.c_str(), stamp);
    if (answer != fileServer::stampEqual && answer != fileServer::stampDiffers)
        return StampAnswer::unanswered;
    if (stored && answer == fileServer::stampEqual) {
        noteAlreadyCurrent();
        return StampAnswer::current;
    }
    if (!force && wasRefusedEarlier(target.exePath, target.protections, stamp, std::nullopt))
        return StampAnswer::refusedEarlier;
    return StampAnswer::download;
}

// Stamps the tag text where it was found in the fetched file; without a
// marker that counts the file is refused.
bool stampFetchedTag(const std::string& path, const std::optional<std::string>& tagText,
                     std::optional<std::size_t> at) {
    if (!tagText)
        return true;
    if (!at)
        return false;
    if (writeBytesAt(path, *at, tagText->c_str(), tagText->size() + 1))
        return true;
    logWriteFailure(path);
    return false;
}

bool updateFromFileServer(const std::string& exePath, const std::string& infPath,
                          const ServerAddress& server, bool force,
                          const std::optional<std::string>& tagText, const std::string& fingerprint,
                          const DownloadProtections& protections) {
    const UpdateTarget target{exePath, infPath, tagText, fingerprint, protections};
    const std::string path = server.path.value_or("");
    std::string downloadStamp;
    std::uint32_t size = 0;
    FileBlock fetched;
    {
        FClientUpdater client;
        client.setServer(server.host ? server.host->c_str() : nullptr);
        StampAnswer answer = askFileServer(client, target, force, path, downloadStamp);
        if (answer != StampAnswer::download)
            return answer == StampAnswer::current;
        logInfo("start update.\n");
        fetched = client.fetchFile(path.c_str(), size);
    }
    if (!fetched)
        return false;
    noteDownloaded(size);
    const auto* block = reinterpret_cast<const unsigned char*>(fetched.get());
    // Where the tag goes is found in memory; the block is then released, so
    // that it is not held while the signature check reads the file.
    std::optional<std::size_t> at;
    if (tagText)
        at = tagStampOffset(block, size, tagText->size());
    TemporaryFile download(exePath);
    bool written = download.created() && writeWholeFile(download, block, size);
    fetched.reset();
    if (!written)
        return false;
    BuildAge checked;
    if (!downloadPassesCheck(download.path(), exePath, protections, &checked)) {
        rememberRefusedBuild(exePath, protections, downloadStamp, size);
        return false;
    }
    if (!stampFetchedTag(download.path(), tagText, at))
        return false;
    if (!installAndRecord({.temporary = &download}, target, downloadStamp, checked))
        return false;
    logInfo("update done.\n");
    return true;
}

constexpr std::uint32_t statusRangeNotSatisfiable = 416;

// The server a kept download belongs to, as its stamp file names it: the
// address without its user name and password, which never go to a file.
std::string resumeServerName(const ServerAddress& server) {
    std::string path = server.path.value_or("");
    if (path.empty() || path[0] != '/')
        path.insert(path.begin(), '/');
    return std::string(server.transport == TransportKind::Https ? "https://" : "http://") +
           server.host.value_or("") + ":" + std::to_string(server.port) + path;
}

// Asks the web server for the Last-Modified of the file (a HEAD) and compares
// it with the record. The record stays until a new viewer is installed; the
// server's stamp is asked for also when only a refused build could make a GET
// needless.
StampAnswer askHttpServer(const WideServerAddress& wide, const UpdateTarget& target) {
    std::string record = readRecordFile(target.infPath);
    bool matches = recordMatchesFingerprint(record, target.fingerprint);
    if (!matches && !anyRefusedBuild(target.exePath))
        return StampAnswer::download;
    HttpHeadRequest head;
    openRequest(head, wide);
    if (!head.send(u"HEAD", widePath(wide)))
        return StampAnswer::unanswered;
    if (matches &&
        httpStampIsCurrent(storedHttpStamp(record, target.fingerprint), head.lastModified)) {
        noteAlreadyCurrent();
        return StampAnswer::current;
    }
    if (wasRefusedEarlier(target.exePath, target.protections, head.lastModified.value_or(""),
                          head.announcedLength))
        return StampAnswer::refusedEarlier;
    return StampAnswer::download;
}

// The kept part of a resumable download: its files, the server they belong
// to, where the download goes on, and the data file opened for it (null: the
// download goes to a temporary file instead).
struct KeptDownload {
    ResumeFiles files;
    std::string address;
    std::optional<ResumePoint> from;
    std::FILE* data = nullptr;
};

// With `fromZero` what is kept is not asked for again: it is emptied.
KeptDownload openKeptDownload(const std::string& exePath, const ServerAddress& server,
                              bool resume, bool fromZero) {
    KeptDownload kept{resumeFilesFor(exePath), resumeServerName(server), std::nullopt, nullptr};
    if (resume) {
        if (!fromZero)
            kept.from = findResumePoint(kept.files, kept.address, largestViewerDownload);
        kept.data = openResumeData(kept.files.dataPath, kept.from.has_value());
    }
    return kept;
}

// What the GET leaves to decide on, read before the request closes its file.
struct GetOutcome {
    bool complete = false;
    bool stamped = false;
    bool refused = false;
    BuildAge checked; // of a download that passed the check
    std::uint64_t size = 0;
    bool keepForLater = false;
    bool startAgain = false;
    std::optional<std::string> lastModified;
};

// The GET into `output` (the file at `outputPath`), resuming `kept` when it is given.
GetOutcome getExecutable(std::FILE* output, const std::string& outputPath, const KeptDownload* kept,
                         const WideServerAddress& wide, const UpdateTarget& target) {
    HttpGetAndTagRequest get(output, outputPath, target.tagText, target.exePath,
                             target.protections);
    if (kept != nullptr)
        get.resumeInto(kept->files, kept->address, kept->from);
    openRequest(get, wide);
    GetOutcome got;
    got.complete = get.send(u"GET", widePath(wide));
    got.lastModified = get.lastModified;
    got.stamped = get.stamped();
    got.refused = get.refused();
    got.checked = get.checked();
    got.size = get.bodySize();
    got.startAgain = get.rangeMismatch();
    // A transfer that broke off is kept for the next call; a complete body
    // that was refused, a range the server cannot serve, a part that could not
    // be written or grew beyond the file, is not.
    got.keepForLater = kept != nullptr && !get.bodyCompleted() && !get.keptPartSpoiled() &&
                       (get.bodyStarted() ? get.resumable()
                                          : get.status != statusRangeNotSatisfiable);
    return got;
}

// Without a tag text the body went to the file unchanged and is checked
// here; with one the request checked it before stamping it. A refusal is
// noted in `got`.
bool downloadIsUsable(GetOutcome& got, const std::string& downloadPath,
                      const UpdateTarget& target) {
    bool tagged = target.tagText && !target.tagText->empty();
    if (got.complete && !tagged &&
        !downloadPassesCheck(downloadPath, target.exePath, target.protections, &got.checked))
        got.refused = true;
    return got.complete && !got.refused && (!tagged || got.stamped);
}

// One GET of the executable: into a temporary file, or with "-resume" into the
// kept data file beside the viewer, where what is kept for this server is not
// asked for again unless `fromZero`.
struct HttpAttempt {
    KeptDownload kept;
    bool intoKept = false;
    std::optional<TemporaryFile> download;
    std::string path; // the file the body went to
    bool created = false;
    GetOutcome got;
};

void attemptGet(HttpAttempt& attempt, const ServerAddress& server, const WideServerAddress& wide,
                const UpdateTarget& target, bool fromZero) {
    attempt.kept = openKeptDownload(target.exePath, server, target.protections.resume, fromZero);
    attempt.intoKept = attempt.kept.data != nullptr;
    if (!attempt.intoKept) {
        attempt.download.emplace(target.exePath);
        if (!attempt.download->created())
            return;
    }
    attempt.created = true;
    attempt.path = attempt.intoKept ? attempt.kept.files.dataPath : attempt.download->path();
    // A resumable request creates no file of its own: it takes the kept one.
    std::FILE* output = attempt.intoKept ? attempt.kept.data : attempt.download->openStream();
    attempt.got = getExecutable(output, attempt.path, attempt.intoKept ? &attempt.kept : nullptr,
                                wide, target);
}

// Stamps the tag text into a file that was checked, where its first marker
// that counts lies. A build without one ends the process, as a whole download does.
bool stampCheckedFile(const std::string& path, const std::optional<std::string>& tagText) {
    if (!tagText || tagText->empty())
        return true;
    TagMarkerScanner scanner;
    FileStatus status = fileStatus(path);
    if (!feedKeptBytes(path, status.size, scanner)) {
        logWriteFailure(path);
        return false;
    }
    std::optional<std::size_t> at =
        stampOffset(scanner.firstMarker(), scanner.total(), tagText->size());
    if (!at) {
        deleteFile(path);
        showMessage("Unable to load correct version");
        exitProcess(1);
    }
    return stampFetchedTag(path, tagText, at);
}

// With "-delta" the new build is first put together from the installed
// viewer's blocks and the ranges it lacks. Absent when that could not be done
// (the whole file is then fetched); otherwise whether it was installed. What it
// built is checked, stamped and installed exactly as a whole download.
std::optional<bool> updateByDelta(const WideServerAddress& wide, const UpdateTarget& target) {
    if (!fileStatus(target.exePath).exists)
        return std::nullopt;
    TemporaryFile download(target.exePath);
    DeltaRequest request{[&wide](HttpRequest& r) { openRequest(r, wide); }, widePath(wide),
                         target.exePath};
    std::optional<std::string> lastModified = buildByDelta(request, download);
    if (!lastModified)
        return std::nullopt;
    BuildAge checked;
    if (!downloadPassesCheck(download.path(), target.exePath, target.protections, &checked)) {
        rememberRefusedBuild(target.exePath, target.protections, *lastModified,
                             fileStatus(download.path()).size);
        return false;
    }
    if (!stampCheckedFile(download.path(), target.tagText))
        return false;
    return installAndRecord({.temporary = &download}, target, *lastModified, checked);
}

bool updateOverHttp(const std::string& exePath, const std::string& infPath,
                    const ServerAddress& server, bool force,
                    const std::optional<std::string>& tagText,
                    const std::optional<std::string>& proxy, const std::string& fingerprint,
                    const DownloadProtections& protections) {
    const UpdateTarget target{exePath, infPath, tagText, fingerprint, protections};
    WideServerAddress wide(server, proxy);
    if (!force) {
        StampAnswer answer = askHttpServer(wide, target);
        if (answer != StampAnswer::download)
            return answer == StampAnswer::current;
    }

    if (protections.delta) {
        if (std::optional<bool> installed = updateByDelta(wide, target))
            return *installed;
    }

    std::optional<HttpAttempt> attempt(std::in_place);
    attemptGet(*attempt, server, wide, target, false);
    // A server that does not continue the kept bytes as asked gets one more
    // request, for the whole file.
    if (attempt->got.startAgain) {
        attempt.emplace();
        attemptGet(*attempt, server, wide, target, true);
    }
    if (!attempt->created)
        return false;
    GetOutcome& got = attempt->got;
    bool usable = downloadIsUsable(got, attempt->path, target);
    if (got.refused && got.lastModified)
        rememberRefusedBuild(exePath, protections, *got.lastModified, got.size);
    if (!usable) {
        if (!got.keepForLater && attempt->intoKept)
            removeResumeFiles(attempt->kept.files);
        return false;
    }
    CheckedDownload checked{attempt->intoKept ? nullptr : &*attempt->download,
                            attempt->intoKept ? &attempt->kept.files : nullptr};
    return installAndRecord(checked, target, got.lastModified.value_or(""), got.checked);
}

} // namespace

bool downloadPassesCheck(const std::string& downloadPath, const std::string& exePath,
                         const DownloadProtections& protections, BuildAge* checked) {
    SignerFacts facts;
    std::int32_t result = checkFileSignatureWithFacts(downloadPath, facts).result;
    if (result != trust::ok) {
        logError("The download of %s is not correctly signed (0x%x) and is not used.\n",
                 escapeForLog(exePath).c_str(), static_cast<unsigned>(result));
        char reason[64];
        std::snprintf(reason, sizeof reason, "the download is not correctly signed (0x%x)",
                      static_cast<unsigned>(result));
        noteRefused(reason);
        return false;
    }
    BuildAge installed;
    if (protections.noDowngrade)
        installed = installedBuildAge(exePath);
    std::string refusal = protectionRefusal(facts, installed, protections, escapeForLog(exePath),
                                            static_cast<std::int64_t>(std::time(nullptr)));
    if (refusal.empty()) {
        if (checked != nullptr)
            *checked = {facts.signingTime, facts.fileVersion};
        return true;
    }
    logError("%s", refusal.c_str());
    noteRefused(refusal.back() == '\n' ? refusal.substr(0, refusal.size() - 1) : refusal);
    return false;
}

HttpGetAndTagRequest::HttpGetAndTagRequest(std::FILE* output, const std::string& outputPath,
                                           const std::optional<std::string>& tagText,
                                           const std::string& exePath,
                                           const DownloadProtections& protections)
    : HttpGetRequest(output), outputPath_(outputPath), exePath_(exePath),
      protections_(protections) {
    if (tagText && !tagText->empty())
        this->tagText = tagText;
}

void HttpGetAndTagRequest::resumeInto(const ResumeFiles& files, const std::string& address,
                                      const std::optional<ResumePoint>& from) {
    resumeFiles_ = files;
    resumeAddress_ = address;
    if (from) {
        resumeFrom = from->offset;
        resumeIfRange = from->lastModified;
        resumeTotal_ = from->total;
    }
}

bool HttpGetAndTagRequest::onBodyStart() {
    bodyStarted_ = true;
    if (partialContent) {
        if (!continuesKeptPart(contentRange, announcedLength, *resumeFrom, resumeTotal_)) {
            logWarning("The server does not continue the kept %llu of %llu bytes of the download "
                       "of %s (Content-Range: %s); the whole file is fetched again.\n",
                       static_cast<unsigned long long>(*resumeFrom),
                       static_cast<unsigned long long>(resumeTotal_),
                       escapeForLog(exePath_).c_str(),
                       escapeForLog(contentRange.value_or("none")).c_str());
            rangeMismatch_ = true;
            return false;
        }
        expectedTotal_ = resumeTotal_;
    } else {
        expectedTotal_ = announcedLength;
    }
    if (expectedTotal_ && *expectedTotal_ > largestViewerDownload)
        return refuseOversize(largestViewerDownload);
    if (!resumeFiles_)
        return true;
    if (partialContent) {
        // The kept bytes come first; the tag marker may lie among them.
        keptBytes_ = *resumeFrom;
        noteResumedFrom(keptBytes_);
        received_ = keptBytes_;
        if (tagText && !feedKeptBytes(outputPath_, keptBytes_, scanner_)) {
            logError("Can not read the kept part of the download %s.\n",
                     escapeForLog(outputPath_).c_str());
            return false;
        }
    } else if (outputFile == nullptr || !emptyResumeData(outputFile)) {
        // A whole file: what was kept belongs to another one.
        logError("Can not empty the kept part of the download %s.\n",
                 escapeForLog(outputPath_).c_str());
        return false;
    }
    // Without a Last-Modified, or without the file's size, a cut transfer
    // cannot be resumed safely.
    resumable_ = lastModified && expectedTotal_ &&
                 writeResumeStamp(*resumeFiles_, resumeAddress_, *lastModified, *expectedTotal_);
    if (!resumable_)
        deleteFile(resumeFiles_->stampPath);
    return true;
}

bool HttpGetAndTagRequest::refuseOversize(std::uint64_t limit) {
    logError("The download of %s is larger than %llu bytes and is not used.\n",
             escapeForLog(exePath_).c_str(), static_cast<unsigned long long>(limit));
    keptPartSpoiled_ = true;
    return false;
}

bool HttpGetAndTagRequest::onData(const unsigned char* bytes, std::uint32_t count) {
    received_ += count;
    // Bounded as the file server's transfers are, and never beyond what was announced.
    std::uint64_t limit = expectedTotal_ ? *expectedTotal_ : largestViewerDownload;
    if (received_ > limit)
        return refuseOversize(limit);
    progress_.advance(received_, expectedTotal_ ? *expectedTotal_ : 0);
    if (tagText)
        scanner_.feed(bytes, count);
    if (HttpGetRequest::onData(bytes, count))
        return true;
    logWriteFailure(outputPath_);
    keptPartSpoiled_ = true;
    return false;
}

bool HttpGetAndTagRequest::onComplete() {
    bodyCompleted_ = true;
    noteDownloaded(received_ - keptBytes_);
    progress_.finish();
    // The file is closed here, so that a write the stream held back and that
    // fails (a full disk) is seen, and the trust provider reads it complete.
    if (outputFile == nullptr)
        return false;
    bool closed = std::fclose(outputFile) == 0;
    outputFile = nullptr;
    if (!closed) {
        logWriteFailure(outputPath_);
        keptPartSpoiled_ = true;
        return false;
    }
    if (!tagText || scanner_.total() == 0)
        return true;
    if (!downloadPassesCheck(outputPath_, exePath_, protections_, &checked_)) {
        refused_ = true;
        return false;
    }
    std::optional<std::size_t> at =
        stampOffset(scanner_.firstMarker(), scanner_.total(), tagText->size());
    if (!at) {
        deleteFile(outputPath_);
        showMessage("Unable to load correct version");
        exitProcess(1);
    }
    stamped_ = writeBytesAt(outputPath_, *at, tagText->c_str(), tagText->size() + 1);
    if (!stamped_)
        logWriteFailure(outputPath_);
    return stamped_;
}

bool updateFromServer(const std::string& exePath, const std::string& infPath,
                      const std::string& address, bool force,
                      const std::optional<std::string>& tagText,
                      const std::optional<std::string>& proxy,
                      const DownloadProtections& protections) {
    std::string fingerprint = tagText && !tagText->empty() ? scrambleTag(*tagText) : "";
    if (address.empty()) {
        logInfo("Update address: none.\n");
        return false;
    }
    beginUpdateAttempt(address);
    ServerAddress server;
    bool current = false;
    if (!server.parseServerAddress(address.c_str()))
        noteRefused("the address cannot be split into scheme, host and path");
    else if (server.transport == TransportKind::FileServer)
        current = updateFromFileServer(exePath, infPath, server, force, tagText, fingerprint,
                                       protections);
    else
        current = updateOverHttp(exePath, infPath, server, force, tagText, proxy, fingerprint,
                                 protections);
    endUpdateAttempt(current);
    return current;
}
