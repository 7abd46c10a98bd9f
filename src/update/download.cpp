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
#include "update/update_attempt.h"
#include "update/update_files.h"

#include <cstdio>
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
                 const std::string& fingerprint) {
    if (!writeRecordFile(infPath, stamp, fingerprint))
        logError("Can not write %s.\n", escapeForLog(infPath).c_str());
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
// one step, and the record names the server's `stamp` of what is installed now.
bool installAndRecord(const CheckedDownload& download, const UpdateTarget& target,
                      const std::string& stamp) {
    if (!replaceExecutable(download, target.exePath))
        return false;
    writeRecord(target.infPath, stamp, target.fingerprint);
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

// How the server's stamp compares with the record: the executable is current,
// the server did not answer, or a download is due.
enum class StampAnswer { current, unanswered, download };

// Asks the file server for the stamp of `path` into `stamp` and compares it
// with the record, unless `force`. A record of another tag text is deleted;
// one of another stamp stays until a new executable is installed.
StampAnswer askFileServer(FClientUpdater& client, const UpdateTarget& target, bool force,
                          const std::string& path, std::string& stamp) {
    std::optional<std::string> stored;
    if (!force) {
        std::string record = readRecordFile(target.infPath);
        if (recordMatchesFingerprint(record, target.fingerprint))
            stored = storedFileServerStamp(record);
        else
            deleteFile(target.infPath);
    }
    const std::string tag = target.tagText.value_or("");
    int answer = client.queryModificationTime(stored ? stored->c_str() : "0", path.c_str(),
                                              tag.c_str(), stamp);
    if (answer != stampEqual && answer != stampDiffers)
        return StampAnswer::unanswered;
    if (stored && answer == stampEqual) {
        noteAlreadyCurrent();
        return StampAnswer::current;
    }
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
    if (!written || !downloadPassesCheck(download.path(), exePath, protections) ||
        !stampFetchedTag(download.path(), tagText, at))
        return false;
    if (!installAndRecord({.temporary = &download}, target, downloadStamp))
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
// it with the record. A record of another tag text is deleted; one of another
// file stays until a new executable is installed.
StampAnswer askHttpServer(const WideServerAddress& wide, const UpdateTarget& target) {
    std::string record = readRecordFile(target.infPath);
    if (!recordMatchesFingerprint(record, target.fingerprint)) {
        deleteFile(target.infPath);
        return StampAnswer::download;
    }
    HttpHeadRequest head;
    openRequest(head, wide);
    if (!head.send(u"HEAD", widePath(wide)))
        return StampAnswer::unanswered;
    if (httpStampIsCurrent(storedHttpStamp(record, target.fingerprint), head.lastModified)) {
        noteAlreadyCurrent();
        return StampAnswer::current;
    }
    // The record still names the executable that is there until a new one
    // has replaced it (a running viewer may keep it in place).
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

KeptDownload openKeptDownload(const std::string& exePath, const ServerAddress& server,
                              bool resume) {
    KeptDownload kept{resumeFilesFor(exePath), resumeServerName(server), std::nullopt, nullptr};
    if (resume) {
        kept.from = findResumePoint(kept.files, kept.address);
        kept.data = openResumeData(kept.files.dataPath, kept.from.has_value());
    }
    return kept;
}

// What the GET leaves to decide on, read before the request closes its file.
struct GetOutcome {
    bool complete = false;
    bool stamped = false;
    bool keepForLater = false;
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
    // A transfer that broke off is kept for the next call; a complete body
    // that was refused, or a range the server cannot serve, is not.
    got.keepForLater = kept != nullptr && !get.bodyCompleted() &&
                       (get.bodyStarted() ? get.lastModified.has_value()
                                          : get.status != statusRangeNotSatisfiable);
    return got;
}

// Without a tag text the body went to the file unchanged and is checked
// here; with one the request checked it before stamping it.
bool downloadIsUsable(const GetOutcome& got, const std::string& downloadPath,
                      const UpdateTarget& target) {
    bool tagged = target.tagText && !target.tagText->empty();
    return got.complete &&
           (tagged ? got.stamped
                   : downloadPassesCheck(downloadPath, target.exePath, target.protections));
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
    if (!downloadPassesCheck(download.path(), target.exePath, target.protections) ||
        !stampCheckedFile(download.path(), target.tagText))
        return false;
    return installAndRecord({.temporary = &download}, target, *lastModified);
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

    // With "-resume" the body goes to the kept data file beside the viewer, and
    // what is kept there for this server is not asked for again.
    KeptDownload kept = openKeptDownload(exePath, server, protections.resume);
    const bool resumable = kept.data != nullptr;
    std::optional<TemporaryFile> download;
    if (!resumable) {
        download.emplace(exePath);
        if (!download->created())
            return false;
    }
    const std::string downloadPath = resumable ? kept.files.dataPath : download->path();
    // A resumable request creates no file of its own: it takes the kept one.
    std::FILE* output = resumable ? kept.data : download->openStream();
    GetOutcome got = getExecutable(output, downloadPath, resumable ? &kept : nullptr, wide, target);
    if (!downloadIsUsable(got, downloadPath, target)) {
        if (!got.keepForLater && resumable)
            removeResumeFiles(kept.files);
        return false;
    }
    CheckedDownload checked{resumable ? nullptr : &*download, resumable ? &kept.files : nullptr};
    return installAndRecord(checked, target, got.lastModified.value_or(""));
}

} // namespace

bool downloadPassesCheck(const std::string& downloadPath, const std::string& exePath,
                         const DownloadProtections& protections) {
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
    std::optional<std::int64_t> installedTime;
    if (protections.noDowngrade)
        installedTime = readSigningTime(exePath);
    std::string refusal =
        protectionRefusal(facts, installedTime, protections, escapeForLog(exePath));
    if (refusal.empty())
        return true;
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
    }
}

bool HttpGetAndTagRequest::onBodyStart() {
    bodyStarted_ = true;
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
    // Without a Last-Modified a cut transfer cannot be resumed.
    if (!lastModified || !writeResumeStamp(*resumeFiles_, resumeAddress_, *lastModified))
        deleteFile(resumeFiles_->stampPath);
    return true;
}

bool HttpGetAndTagRequest::onData(const unsigned char* bytes, std::uint32_t count) {
    received_ += count;
    progress_.advance(received_, announcedLength ? *announcedLength + keptBytes_ : 0);
    if (tagText)
        scanner_.feed(bytes, count);
    if (HttpGetRequest::onData(bytes, count))
        return true;
    logWriteFailure(outputPath_);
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
        return false;
    }
    if (!tagText || scanner_.total() == 0)
        return true;
    if (!downloadPassesCheck(outputPath_, exePath_, protections_))
        return false;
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
