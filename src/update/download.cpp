// Only OS-independent code: files go through update_files.h, the transports
// through the HTTP and file-server clients.
#include "update/download.h"

#include "signature/signature.h"
#include "support/log.h"
#include "support/system.h"
#include "update/download_policy.h"
#include "transport/file_server_client.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "transport/server_address.h"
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

// Puts a checked and stamped download in place of the executable.
bool installDownload(TemporaryFile& download, const std::string& exePath) {
    return download.installOver(exePath, true);
}

// The same for a resumed download, which was written to the kept data file.
bool installKeptDownload(const std::string& keptPath, const std::string& exePath) {
    std::uint32_t error = installFileOver(keptPath, exePath, true);
    if (error == 0)
        return true;
    logError("Can not replace %s with %s: %s\n", escapeForLog(exePath).c_str(),
             escapeForLog(keptPath).c_str(), systemErrorText(error).c_str());
    return false;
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

// A new viewer is in place: its record, and no build is refused against it yet.
// A "-nodowngrade" site keeps what the check found of it in the record.
void recordInstalledBuild(const std::string& exePath, const std::string& infPath,
                          const std::string& stamp, const std::string& fingerprint,
                          const DownloadProtections& protections, const BuildAge& checked) {
    writeRecord(infPath, stamp, fingerprint,
                protections.noDowngrade ? std::optional<BuildAge>(checked) : std::nullopt);
    forgetRefusedBuilds(exePath);
}

// What "-nodowngrade" compares a download with: what was checked when the
// viewer in place was installed; for a record without it (an older starter's)
// what the viewer's own file says.
BuildAge installedBuildAge(const std::string& exePath) {
    if (std::optional<BuildAge> stored = storedBuildAge(readRecordFile(exePath + ".inf")))
        return *stored;
    return {readSigningTime(exePath), readFileVersion(exePath)};
}

// Feeds the first `count` bytes of the file at `path` to the scanner.
bool feedKeptBytes(const std::string& path, std::uint64_t count, TagMarkerScanner& scanner) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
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

// Answers of the modification-time query that let the download go on.
constexpr int stampDiffers = 2;
constexpr int stampEqual = 3;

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

bool updateFromFileServer(const std::string& exePath, const std::string& infPath,
                          const ServerAddress& server, bool force,
                          const std::optional<std::string>& tagText, const std::string& fingerprint,
                          const DownloadProtections& protections) {
    const std::string path = server.path.value_or("");
    const std::string tag = tagText.value_or("");
    const char* host = server.host ? server.host->c_str() : nullptr;
    std::string downloadStamp;
    std::optional<FClientUpdater> client;

    if (!force) {
        std::string record = readRecordFile(infPath);
        if (recordMatchesFingerprint(record, fingerprint)) {
            client.emplace();
            client->setServer(host);
            switch (client->queryModificationTime(storedFileServerStamp(record).c_str(),
                                                  path.c_str(), tag.c_str(), downloadStamp)) {
            case stampEqual:
                return true;
            case stampDiffers:
                break;
            default:
                return false;
            }
        }
    }
    if (!client) {
        client.emplace();
        client->setServer(host);
        int answer = client->queryModificationTime("0", path.c_str(), tag.c_str(), downloadStamp);
        if (answer != stampEqual && answer != stampDiffers)
            return false;
    }
    if (!force && wasRefusedEarlier(exePath, protections, downloadStamp, std::nullopt))
        return false;

    logInfo("start update.\n");
    std::uint32_t size = 0;
    FileBlock fetched = client->fetchFile(path.c_str(), size);
    client.reset();
    if (!fetched)
        return false;
    const auto* block = reinterpret_cast<const unsigned char*>(fetched.get());
    // Where the tag goes is found in memory; the block is then released, so
    // that it is not held while the signature check reads the file.
    std::optional<std::size_t> at;
    if (tagText)
        at = tagStampOffset(block, size, tagText->size());
    TemporaryFile download(exePath);
    bool written = download.created() && writeWholeFile(download, block, size);
    fetched.reset();
    const std::string& downloadPath = download.path();
    if (!written)
        return false;
    BuildAge checked;
    if (!downloadPassesCheck(downloadPath, exePath, protections, &checked)) {
        rememberRefusedBuild(exePath, protections, downloadStamp, size);
        return false;
    }
    if (tagText && at && !writeBytesAt(downloadPath, *at, tagText->c_str(), tagText->size() + 1)) {
        logWriteFailure(downloadPath);
        return false;
    }
    if (tagText && !at)
        return false;
    if (!installDownload(download, exePath))
        return false;
    recordInstalledBuild(exePath, infPath, downloadStamp, fingerprint, protections, checked);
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

// What one GET of the viewer left behind.
struct HttpFetch {
    bool created = false;      // a file to write to was there
    bool intoKeptData = false; // the body went to the kept data file of "-resume"
    std::optional<TemporaryFile> download;
    std::string path; // the file the body went to
    std::optional<std::string> lastModified;
    bool complete = false;
    bool stamped = false;
    bool refused = false;
    BuildAge checked; // of a body with a tag text that passed the check
    std::uint64_t size = 0;
    bool keepForLater = false;
    bool startAgain = false;
};

// The GET of the viewer into a temporary file, or with "-resume" into the kept
// data file beside the viewer, where what is kept for this server is not asked
// for again unless `fromZero`.
void fetchOverHttp(HttpFetch& fetch, const WideServerAddress& wide, const std::string& exePath,
                   const std::optional<std::string>& tagText,
                   const DownloadProtections& protections, const ResumeFiles& kept,
                   const std::string& address, bool fromZero) {
    std::optional<ResumePoint> from;
    std::FILE* keptData = nullptr;
    if (protections.resume) {
        if (!fromZero)
            from = findResumePoint(kept, address, largestViewerDownload);
        keptData = openResumeData(kept.dataPath, from.has_value());
    }
    if (keptData == nullptr) {
        fetch.download.emplace(exePath);
        if (!fetch.download->created())
            return;
    }
    fetch.created = true;
    fetch.intoKeptData = keptData != nullptr;
    fetch.path = keptData ? kept.dataPath : fetch.download->path();
    // A resumable request creates no file of its own: it takes the kept one.
    HttpGetAndTagRequest get(keptData ? keptData : fetch.download->openStream(), fetch.path,
                             tagText, exePath, protections);
    if (keptData)
        get.resumeInto(kept, address, from);
    openRequest(get, wide);
    fetch.complete = get.send(u"GET", widePath(wide));
    fetch.lastModified = get.lastModified;
    fetch.stamped = get.stamped();
    fetch.refused = get.refused();
    fetch.checked = get.checked();
    fetch.size = get.bodySize();
    fetch.startAgain = get.rangeMismatch();
    // A transfer that broke off is kept for the next call; a complete body
    // that was refused, a range the server cannot serve, a part that could not
    // be written or grew beyond the file, is not.
    fetch.keepForLater = keptData && !get.bodyCompleted() && !get.keptPartSpoiled() &&
                         (get.bodyStarted() ? get.resumable()
                                            : get.status != statusRangeNotSatisfiable);
}

bool updateOverHttp(const std::string& exePath, const std::string& infPath,
                    const ServerAddress& server, bool force,
                    const std::optional<std::string>& tagText,
                    const std::optional<std::string>& proxy, const std::string& fingerprint,
                    const DownloadProtections& protections) {
    WideServerAddress wide(server, proxy);

    if (!force) {
        std::string record = readRecordFile(infPath);
        bool matches = recordMatchesFingerprint(record, fingerprint);
        // The record stays until a new viewer is installed; the server's stamp
        // is asked for also when only a refused build could make a GET needless.
        if (matches || anyRefusedBuild(exePath)) {
            HttpHeadRequest head;
            openRequest(head, wide);
            if (!head.send(u"HEAD", widePath(wide)))
                return false;
            if (matches &&
                httpStampIsCurrent(storedHttpStamp(record, fingerprint), head.lastModified))
                return true;
            if (wasRefusedEarlier(exePath, protections, head.lastModified.value_or(""),
                                  head.announcedLength))
                return false;
        }
    }

    ResumeFiles kept = resumeFilesFor(exePath);
    const std::string address = resumeServerName(server);
    std::optional<HttpFetch> fetch(std::in_place);
    fetchOverHttp(*fetch, wide, exePath, tagText, protections, kept, address, false);
    // A server that does not continue the kept bytes as asked gets one more
    // request, for the whole file.
    if (fetch->startAgain) {
        fetch.emplace();
        fetchOverHttp(*fetch, wide, exePath, tagText, protections, kept, address, true);
    }
    if (!fetch->created)
        return false;
    const std::string& downloadPath = fetch->path;
    bool tagged = tagText && !tagText->empty();
    // Without a tag text the body went to the file unchanged and is checked
    // here; with one the request checked it before stamping it.
    bool refused = fetch->refused;
    BuildAge checked = fetch->checked;
    if (fetch->complete && !tagged &&
        !downloadPassesCheck(downloadPath, exePath, protections, &checked))
        refused = true;
    if (refused && fetch->lastModified)
        rememberRefusedBuild(exePath, protections, *fetch->lastModified, fetch->size);
    bool usable = fetch->complete && !refused && (!tagged || fetch->stamped);
    if (!usable) {
        if (!fetch->keepForLater && fetch->intoKeptData)
            removeResumeFiles(kept);
        return false;
    }
    bool installed = fetch->intoKeptData ? installKeptDownload(downloadPath, exePath)
                                         : installDownload(*fetch->download, exePath);
    if (fetch->intoKeptData)
        removeResumeFiles(kept);
    if (!installed)
        return false;
    recordInstalledBuild(exePath, infPath, fetch->lastModified.value_or(""), fingerprint,
                         protections, checked);
    return true;
}

} // namespace

bool downloadPassesCheck(const std::string& downloadPath, const std::string& exePath,
                         const DownloadProtections& protections, BuildAge* checked) {
    SignerFacts facts;
    std::int32_t result = checkFileSignatureWithFacts(downloadPath, facts).result;
    if (result != trust::ok) {
        logError("The download of %s is not correctly signed (0x%x) and is not used.\n",
                 escapeForLog(exePath).c_str(), static_cast<unsigned>(result));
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
                       contentRangeText.empty() ? "none" : escapeForLog(contentRangeText).c_str());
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
    ServerAddress server;
    if (!server.parseServerAddress(address.c_str()))
        return false;
    if (server.transport == TransportKind::FileServer)
        return updateFromFileServer(exePath, infPath, server, force, tagText, fingerprint,
                                    protections);
    return updateOverHttp(exePath, infPath, server, force, tagText, proxy, fingerprint,
                          protections);
}
