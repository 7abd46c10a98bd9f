// Only OS-independent code: files go through update_files.h, the transports
// through the HTTP and file-server clients.
#include "update/download.h"

#include "signature/signature.h"
#include "support/file_stream.h"
#include "support/http_date.h"
#include "support/log.h"
#include "support/system.h"
#include "transport/file_server_client.h"
#include "transport/server_address.h"
#include "update/delta_download.h"
#include "update/download_policy.h"
#include "update/fleet_report.h"
#include "update/install_download.h"
#include "update/kept_index.h"
#include "update/phased_rollout.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "update/update_attempt.h"
#include "update/update_files.h"

#include <cstdio>

namespace {

std::u16string widePath(const WideServerAddress& wide) {
    return wide.path.value_or(u"");
}

// The server of one update, with the one connection its requests share.
struct HttpServer {
    const WideServerAddress& wide;
    HttpConnection connection;
};

// A failed open shows as a failed send.
void openRequest(HttpRequest& request, HttpServer& server) {
    const WideServerAddress& wide = server.wide;
    // Every request of an update call tells the server what this workstation runs.
    request.headers = currentFleetHeaders();
    request.open(server.connection, wide.host.value_or(u""), wide.port,
                 wide.transport == TransportKind::Https, wide.proxy);
    if (wide.user)
        request.setCredentials(wide.user, wide.password);
}

// How the server's stamp compares with the record: the executable is current,
// the server did not answer, the server's build was refused earlier, or a
// download is due.
enum class StampAnswer { current, unanswered, refusedEarlier, download };

// A build refused earlier is not fetched again, also while no viewer is
// installed (the call then fails with the reason of the refusal).
StampAnswer downloadUnlessRefused(const UpdateTarget& target, const std::string& stamp,
                                  const std::optional<std::uint64_t>& size) {
    std::optional<RememberedRefusal> build =
        findRefusedBuild(target.exePath, target.protections, stamp, size);
    if (!build)
        return StampAnswer::download;
    bool installed = fileStatus(target.exePath).exists;
    reportRefusedEarlier(target.exePath, *build, installed);
    if (!installed)
        noteRefused("refused earlier: " + (build->reason.empty() ? build->stamp : build->reason));
    return StampAnswer::refusedEarlier;
}

// With "-phased" a new build waits for this machine's wave while a viewer is
// installed; one INFO line says when the wave comes.
bool waitsForItsWave(const UpdateTarget& target, const std::optional<std::string>& lastModified) {
    std::uint32_t hours = target.protections.phasedHours;
    if (hours == 0)
        return false;
    int group = thisMachinesPhaseGroup();
    std::optional<std::int64_t> date = lastModified ? parseHttpDate(*lastModified) : std::nullopt;
    PhaseDecision decision = decidePhase(group, hours, date, wholeSecondsNow(), true);
    if (decision.takeNow)
        return false;
    logInfo("The new build on the server for %s (%s) reaches this machine's group %d of "
            "-phased %u at %s; the installed viewer is started until then.\n",
            escapeForLog(target.exePath).c_str(), escapeForLog(lastModified.value_or("")).c_str(),
            group, static_cast<unsigned>(hours), formatSigningTime(*decision.reachesAt).c_str());
    return true;
}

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
    return downloadUnlessRefused(target, stamp, std::nullopt);
}

// The file server's bytes go to the temporary file as they arrive, never all
// in memory; where the tag text goes is found on the way, and so is the
// build's SHA-256 as published, unless the signature check takes it.
class DownloadSink final : public FileSink {
  public:
    explicit DownloadSink(TemporaryFile& download) : file_(download.openStream()) {}
    bool begin(std::uint32_t) override { return file_ != nullptr; }
    bool take(const unsigned char* bytes, std::uint32_t count) override {
        scanner_.feed(bytes, count);
        if (hashed_)
            hash_.update(bytes, count);
        writeFailed_ = std::fwrite(bytes, 1, count, file_.get()) != count;
        return !writeFailed_;
    }
    // Closes the file, so that a write the stream held back and that fails is
    // seen; a failed write is logged.
    bool close(const std::string& path) {
        if (!file_)
            return false;
        bool written = std::fclose(file_.release()) == 0 && !writeFailed_;
        if (!written)
            logWriteFailure(path);
        return written;
    }
    const TagMarkerScanner& scanner() const { return scanner_; }
    std::optional<Sha256Digest> published() {
        return hashed_ ? std::optional<Sha256Digest>(hash_.finish()) : std::nullopt;
    }

  private:
    FileStream file_;
    TagMarkerScanner scanner_;
    // Where the signature check hashes the whole file, it is not hashed here too.
    bool hashed_ = !signatureCheckHashesFile();
    Sha256 hash_;
    bool writeFailed_ = false;
};

bool updateFromFileServer(const std::string& exePath, const std::string& infPath,
                          const ServerAddress& server, bool force,
                          const std::optional<std::string>& tagText, const std::string& fingerprint,
                          const DownloadProtections& protections) {
    const UpdateTarget target{exePath, infPath, tagText, fingerprint, protections};
    const std::string path = server.path.value_or("");
    std::string downloadStamp;
    std::uint32_t size = 0;
    std::optional<TemporaryFile> download;
    bool fetched = false;
    std::optional<std::size_t> at;
    std::optional<Sha256Digest> published;
    {
        FClientUpdater client;
        client.setServer(server.host ? server.host->c_str() : nullptr);
        StampAnswer answer = askFileServer(client, target, force, path, downloadStamp);
        if (answer != StampAnswer::download)
            return answer == StampAnswer::current;
        logInfo("start update.\n");
        download.emplace(exePath);
        if (!download->created())
            return false;
        DownloadSink sink(*download);
        fetched = client.fetchFileInto(path.c_str(), sink, size);
        fetched = sink.close(download->path()) && fetched;
        published = sink.published();
        if (tagText)
            at = stampOffset(sink.scanner().firstMarker(), size, tagText->size());
    }
    if (!fetched)
        return false;
    noteDownloaded(size);
    const TagPlace place{
        .found = at, .inFile = false, .markerKnown = false, .marker = std::nullopt};
    if (!installWholeDownload(*download, target, downloadStamp, size, place, published))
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
// needless. What an answered HEAD said goes to `head`. With `force` the
// record does not count.
StampAnswer askHttpServer(HttpServer& server, const UpdateTarget& target, bool force,
                          std::optional<BuildHead>& head) {
    std::string record = force ? std::string() : readRecordFile(target.infPath);
    bool matches = !force && recordMatchesFingerprint(record, target.fingerprint);
    if (!matches && !anyRefusedBuild(target.exePath))
        return StampAnswer::download;
    HttpHeadRequest request;
    openRequest(request, server);
    if (!request.send(u"HEAD", widePath(server.wide)))
        return StampAnswer::unanswered;
    head = BuildHead{request.lastModified, request.announcedLength};
    if (matches &&
        httpStampIsCurrent(storedHttpStamp(record, target.fingerprint), request.lastModified)) {
        noteAlreadyCurrent();
        return StampAnswer::current;
    }
    StampAnswer answer =
        downloadUnlessRefused(target, request.lastModified.value_or(""), request.announcedLength);
    if (answer == StampAnswer::download && matches && waitsForItsWave(target, request.lastModified))
        return StampAnswer::current;
    return answer;
}

// The kept part of a resumable download: its files, the server they belong
// to, where the download goes on, and the data file opened for it (none: the
// download goes to a temporary file instead).
struct KeptDownload {
    ResumeFiles files;
    std::string address;
    std::optional<ResumePoint> from;
    FileStream data;
};

// With `fromZero` what is kept is not asked for again: it is emptied.
KeptDownload openKeptDownload(const std::string& exePath, const ServerAddress& server, bool resume,
                              bool fromZero) {
    KeptDownload kept{resumeFilesFor(exePath), resumeServerName(server), std::nullopt, nullptr};
    if (resume) {
        if (!fromZero)
            kept.from = findResumePoint(kept.files, kept.address, largestViewerDownload);
        kept.data.reset(openResumeData(kept.files.dataPath, kept.from.has_value()));
    }
    return kept;
}

// How one GET of the executable ended.
enum class GetOutcome {
    notCreated,   // no file could be had for it
    usable,       // complete, checked and (with a tag text) stamped
    keptForLater, // broken off; what arrived is kept for the next call
    startAgain,   // the server did not continue the kept bytes as asked
    failed,       // anything else; nothing of it is kept
};

// One GET of the executable: into a temporary file, or with "-resume" into the
// kept data file beside the viewer, where what is kept for this server is not
// asked for again unless `fromZero`.
struct HttpAttempt {
    KeptDownload kept;
    std::optional<TemporaryFile> download; // none: the body goes to the kept data file
    GetOutcome outcome = GetOutcome::notCreated;
    std::string lastModified;
    CheckedBuild checked;                 // of a download that passed the check
    std::optional<std::size_t> stampedAt; // where its tag text went
};

// A transfer that broke off is kept for the next call; a complete body, a
// range the server cannot serve, a part that could not be written or grew
// beyond the file, is not.
bool keptForLater(const HttpGetAndTagRequest& get) {
    if (get.state() == GetState::noBody)
        return get.status != statusRangeNotSatisfiable;
    return get.state() == GetState::receivingResumable;
}

// The GET into `output` (the file at `outputPath`), which goes on from the
// kept part when the body goes to the kept data file. Without a tag text the
// body went to the file unchanged and is checked here; with one the request
// checked it before stamping it.
void getExecutable(HttpAttempt& attempt, std::FILE* output, const std::string& outputPath,
                   HttpServer& server, const UpdateTarget& target) {
    HttpGetAndTagRequest get(output, outputPath, target);
    bool intoKept = !attempt.download;
    if (intoKept)
        get.resumeInto(attempt.kept.files, attempt.kept.address, attempt.kept.from);
    openRequest(get, server);
    bool complete = get.send(u"GET", widePath(server.wide));
    attempt.lastModified = get.lastModified.value_or("");
    attempt.checked = get.checked();
    attempt.stampedAt = get.stampedAt();
    bool tagged = target.tagText && !target.tagText->empty();
    bool usable =
        complete && (tagged ? get.state() == GetState::stamped
                            : checkDownload(outputPath, target, attempt.lastModified,
                                            get.bodySize(), get.publishedHash(), attempt.checked));
    if (get.state() == GetState::rangeMismatch)
        attempt.outcome = GetOutcome::startAgain;
    else if (usable)
        attempt.outcome = GetOutcome::usable;
    else
        attempt.outcome =
            intoKept && keptForLater(get) ? GetOutcome::keptForLater : GetOutcome::failed;
}

void attemptGet(HttpAttempt& attempt, const ServerAddress& address, HttpServer& server,
                const UpdateTarget& target, bool fromZero) {
    attempt.kept = openKeptDownload(target.exePath, address, target.protections.resume, fromZero);
    if (!attempt.kept.data) {
        attempt.download.emplace(target.exePath);
        if (!attempt.download->created())
            return;
    }
    // A resumable request creates no file of its own: it takes the kept one.
    if (attempt.download)
        getExecutable(attempt, attempt.download->openStream(), attempt.download->path(), server,
                      target);
    else
        getExecutable(attempt, attempt.kept.data.release(), attempt.kept.files.dataPath, server,
                      target);
}

// Keeps `index` of the build just installed beside the viewer; the blocks
// that hold the tag text stamped `at` are marked changed.
void keepIndexOf(const UpdateTarget& target, const BlockIndex& index,
                 std::optional<std::size_t> at) {
    bool tagged = target.tagText && !target.tagText->empty() && at;
    keepIndex(target.exePath, index, at, tagged ? target.tagText->size() + 1 : 0);
}

// With "-delta" the new build is first put together from the installed
// viewer's blocks and the ranges it lacks, taking the Last-Modified from the
// update's `head` when it sent one. Absent when that could not be done (the
// whole file is then fetched); otherwise whether it was installed. What it
// built is checked, stamped and installed exactly as a whole download; its
// index is then kept beside the viewer for the next update. The index as it
// came goes to `published`.
std::optional<bool> updateByDelta(HttpServer& server, const UpdateTarget& target,
                                  const std::optional<BuildHead>& head, PublishedIndex& published) {
    if (!fileStatus(target.exePath).exists)
        return std::nullopt;
    TemporaryFile download(target.exePath);
    DeltaRequest request{[&server](HttpRequest& r) { openRequest(r, server); },
                         widePath(server.wide), target.exePath, head, &published};
    std::optional<DeltaBuild> built = buildByDelta(request, download);
    if (!built)
        return std::nullopt;
    // Checked first: a build put together wrongly is told from a refused one after.
    DownloadVerdict verdict = judgeDownload(download.path(), target);
    if (!confirmDeltaBuild(*built, download.path(), verdict.fileHash, verdict.passed))
        return std::nullopt;
    CheckedBuild checked;
    if (!takeVerdict(verdict, target, built->lastModified, built->index.length,
                     hexDigest(built->index.fileHash), checked))
        return false;
    const TagPlace place{.found = std::nullopt,
                         .inFile = true,
                         .markerKnown = built->markerKnown,
                         .marker = built->firstMarker};
    std::optional<std::size_t> at;
    if (!installCheckedDownload(download, target, built->lastModified, place, checked, at))
        return false;
    keepIndexOf(target, built->index, at);
    return true;
}

// On a -delta site the index beside the build is kept after a whole download
// too, when it describes the build installed: the one the differential
// download fetched, or, when it asked for none, the one fetched now.
void keepPublishedIndex(HttpServer& server, const UpdateTarget& target,
                        const PublishedIndex& published, const HttpAttempt& attempt) {
    std::optional<BlockIndex> index = published.index;
    if (!published.asked)
        index = fetchBlockIndex([&server](HttpRequest& r) { openRequest(r, server); },
                                widePath(server.wide));
    if (index && !attempt.checked.sha256.empty() &&
        hexDigest(index->fileHash) == attempt.checked.sha256)
        keepIndexOf(target, *index, attempt.stampedAt);
}

// The outcome of the last GET decides: installed, kept for the next call, or gone.
bool finishAttempt(HttpAttempt& attempt, const UpdateTarget& target) {
    bool intoKept = !attempt.download;
    switch (attempt.outcome) {
    case GetOutcome::notCreated:
    case GetOutcome::keptForLater:
        return false;
    case GetOutcome::usable: {
        const CheckedDownload checked{intoKept ? nullptr : &*attempt.download,
                                      intoKept ? &attempt.kept.files : nullptr};
        return installAndRecord(checked, target, attempt.lastModified, attempt.checked);
    }
    case GetOutcome::startAgain:
    case GetOutcome::failed:
        break;
    }
    if (intoKept)
        removeResumeFiles(attempt.kept.files);
    return false;
}

bool updateOverHttp(const std::string& exePath, const std::string& infPath,
                    const ServerAddress& server, bool force,
                    const std::optional<std::string>& tagText,
                    const std::optional<std::string>& proxy, const std::string& fingerprint,
                    const DownloadProtections& protections) {
    const UpdateTarget target{exePath, infPath, tagText, fingerprint, protections};
    WideServerAddress wide(server, proxy);
    // The HEAD, the block index, the ranges and the GET of this update go over one connection.
    HttpServer http{wide, {}};
    std::optional<BuildHead> head;
    // A forced download still asks for the stamp when a refused build may be
    // the server's.
    if (!force || anyRefusedBuild(exePath)) {
        StampAnswer answer = askHttpServer(http, target, force, head);
        if (answer != StampAnswer::download)
            return answer == StampAnswer::current;
    }

    PublishedIndex published;
    if (protections.delta) {
        if (std::optional<bool> installed = updateByDelta(http, target, head, published))
            return *installed;
    }

    std::optional<HttpAttempt> attempt(std::in_place);
    attemptGet(*attempt, server, http, target, false);
    // A server that does not continue the kept bytes as asked gets one more
    // request, for the whole file.
    if (attempt->outcome == GetOutcome::startAgain) {
        attempt.emplace();
        attemptGet(*attempt, server, http, target, true);
    }
    bool installed = finishAttempt(*attempt, target);
    if (installed && protections.delta)
        keepPublishedIndex(http, target, published, *attempt);
    return installed;
}

} // namespace

HttpGetAndTagRequest::HttpGetAndTagRequest(std::FILE* output, const std::string& outputPath,
                                           const UpdateTarget& target)
    : HttpGetRequest(output), outputPath_(outputPath), target_(target) {
    hashed_ = !signatureCheckHashesFile();
    if (target.tagText && !target.tagText->empty())
        tagText_ = target.tagText;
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
    state_ = GetState::receiving;
    if (partialContent) {
        if (!continuesKeptPart(contentRange, announcedLength, *resumeFrom, resumeTotal_)) {
            logWarning("The server does not continue the kept %llu of %llu bytes of the download "
                       "of %s (Content-Range: %s); the whole file is fetched again.\n",
                       static_cast<unsigned long long>(*resumeFrom),
                       static_cast<unsigned long long>(resumeTotal_),
                       escapeForLog(target_.exePath).c_str(),
                       escapeForLog(contentRange.value_or("none")).c_str());
            state_ = GetState::rangeMismatch;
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
        if (!feedKeptBytes(outputPath_, keptBytes_, tagText_ ? &scanner_ : nullptr,
                           hashed_ ? &hash_ : nullptr)) {
            logError("Can not read the kept part of the download %s.\n",
                     escapeForLog(outputPath_).c_str());
            return false;
        }
    } else if (!outputFile || !emptyResumeData(outputFile.get())) {
        // A whole file: what was kept belongs to another one.
        logError("Can not empty the kept part of the download %s.\n",
                 escapeForLog(outputPath_).c_str());
        return false;
    }
    // Without a Last-Modified, or without the file's size, a cut transfer
    // cannot be resumed safely.
    if (lastModified && expectedTotal_ &&
        writeResumeStamp(*resumeFiles_, resumeAddress_, *lastModified, *expectedTotal_))
        state_ = GetState::receivingResumable;
    else
        deleteFile(resumeFiles_->stampPath);
    return true;
}

bool HttpGetAndTagRequest::refuseOversize(std::uint64_t limit) {
    logError("The download of %s is larger than %llu bytes and is not used.\n",
             escapeForLog(target_.exePath).c_str(), static_cast<unsigned long long>(limit));
    state_ = GetState::spoiled;
    return false;
}

bool HttpGetAndTagRequest::onData(const unsigned char* bytes, std::uint32_t count) {
    received_ += count;
    // Bounded as the file server's transfers are, and never beyond what was announced.
    std::uint64_t limit = expectedTotal_ ? *expectedTotal_ : largestViewerDownload;
    if (received_ > limit)
        return refuseOversize(limit);
    progress_.advance(received_, expectedTotal_ ? *expectedTotal_ : 0);
    if (tagText_)
        scanner_.feed(bytes, count);
    if (hashed_)
        hash_.update(bytes, count);
    if (HttpGetRequest::onData(bytes, count))
        return true;
    logWriteFailure(outputPath_);
    state_ = GetState::spoiled;
    return false;
}

bool HttpGetAndTagRequest::onComplete() {
    state_ = GetState::arrived;
    if (hashed_)
        published_ = hash_.finish();
    noteDownloaded(received_ - keptBytes_);
    progress_.finish();
    // The file is closed here, so that a write the stream held back and that
    // fails (a full disk) is seen, and the trust provider reads it complete.
    if (!outputFile)
        return false;
    if (std::fclose(outputFile.release()) != 0) {
        logWriteFailure(outputPath_);
        state_ = GetState::spoiled;
        return false;
    }
    if (!tagText_ || scanner_.total() == 0)
        return true;
    if (!checkDownload(outputPath_, target_, lastModified.value_or(""), received_, published_,
                       checked_)) {
        state_ = GetState::refused;
        return false;
    }
    std::size_t at =
        tagPlaceOrEnd(outputPath_, scanner_.firstMarker(), scanner_.total(), tagText_->size());
    if (!stampTagAt(outputPath_, *tagText_, at))
        return false;
    stampedAt_ = at;
    state_ = GetState::stamped;
    return true;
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
