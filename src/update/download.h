// Downloading the viewer executable from one server and stamping the site's
// tag text into it.
#pragma once

#include "request/site_protections.h"
#include "transport/http_client.h"
#include "update/download_policy.h"
#include "update/download_progress.h"
#include "update/install_download.h"
#include "update/resume_file.h"
#include "update/sha256.h"
#include "update/tagging.h"
#include "update/update_files.h"

#include <cstdint>
#include <optional>
#include <string>

// The largest viewer an HTTP(S) download takes, as for the file server.
constexpr std::uint64_t largestViewerDownload = 2000000000;

// Makes the executable at `exePath` current from the server at `address`.
// Unless `force` is set, the record file at `infPath` and the server's
// modification stamp decide whether it already is. A download goes to a
// temporary file beside the executable, must carry a valid, trusted
// signature, gets `tagText` stamped over its tag marker and only then
// replaces the executable in one step; the record file is written afresh.
// A failed download leaves the executable and its record as they were; a
// refused one is remembered, and that build is not fetched again unless
// `force` is set. True when the executable
// is current. `proxy` absent: no proxy; empty: the machine's setting. A
// download must also meet the site's `protections`.
bool updateFromServer(const std::string& exePath, const std::string& infPath,
                      const std::string& address, bool force,
                      const std::optional<std::string>& tagText,
                      const std::optional<std::string>& proxy,
                      const DownloadProtections& protections);

// How the GET of a viewer executable stands, as its request saw it.
enum class GetState {
    noBody,             // no body began: the answer had none, or none came
    rangeMismatch,      // a 206 did not continue the kept part where it ends, or not for
                        // the file it was begun for: nothing of it was written
    receiving,          // the body began and not all of it arrived
    receivingResumable, // the same, into the kept data file, which may go on next time
    spoiled,            // what went to the file must not be kept: a write failed, or the
                        // file is larger than a viewer may be or than the server announced
    arrived,            // all of the body arrived (with a tag text: it was not stamped)
    refused,            // a complete body with a tag text failed the check
    stamped,            // a complete body with a tag text was checked and stamped
};

// The GET of a viewer executable. The body goes to the temporary file as it
// arrives; a write that fails (a full disk) is logged with the system's reason. With a tag text,
// the complete body is checked for its signature and then gets the tag text stamped over its tag
// marker; a body without a marker ends the process after the message "Unable to load correct
// version".
class HttpGetAndTagRequest : public HttpGetRequest {
  public:
    // `target` names the executable the download is for, as the log names it.
    // The body goes to `output` (this request closes it), the file at `outputPath`.
    HttpGetAndTagRequest(std::FILE* output, const std::string& outputPath,
                         const UpdateTarget& target);

    // A resumable download into the kept data file from `address`; with `from`,
    // only the rest is asked for.
    void resumeInto(const ResumeFiles& files, const std::string& address,
                    const std::optional<ResumePoint>& from);

    bool onData(const unsigned char* bytes, std::uint32_t count) override;
    bool onComplete() override;
    bool onBodyStart() override;

    GetState state() const { return state_; }
    // What the check found of a body with a tag text that passed it.
    const CheckedBuild& checked() const { return checked_; }
    // The bytes of the whole file so far, a kept part included.
    std::uint64_t bodySize() const { return received_; }
    // The SHA-256 of the whole file as the server sent it (a kept part
    // included), once all of it arrived; absent where the signature check
    // takes it (signatureCheckHashesFile).
    const std::optional<Sha256Digest>& publishedHash() const { return published_; }
    // Where the tag text was stamped into a body that passed the check.
    std::optional<std::size_t> stampedAt() const { return stampedAt_; }

  private:
    std::string outputPath_;
    const UpdateTarget& target_;
    // A copy of the tag text when it is present and not empty.
    std::optional<std::string> tagText_;
    std::optional<ResumeFiles> resumeFiles_;
    std::string resumeAddress_;
    GetState state_ = GetState::noBody;
    std::uint64_t keptBytes_ = 0; // before the body of a 206
    TagMarkerScanner scanner_;
    CheckedBuild checked_;
    std::uint64_t resumeTotal_ = 0;              // the size the kept part was begun for
    std::optional<std::uint64_t> expectedTotal_; // the whole file's size, when known

    bool refuseOversize(std::uint64_t limit);
    std::uint64_t received_ = 0;
    DownloadProgress progress_;
    bool hashed_ = true; // unless the signature check hashes the file
    Sha256 hash_;
    std::optional<Sha256Digest> published_;
    std::optional<std::size_t> stampedAt_;
};
