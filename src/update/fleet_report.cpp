// Only OS-independent code.
#include "update/fleet_report.h"

#include "request/site_configuration.h"
#include "support/build_commit.h"
#include "support/version.h"
#include "transport/http_client.h"
#include "update/fleet_events.h"
#include "update/record_file.h"
#include "update/sha256.h"
#include "update/update_files.h"

#include <cstring>

namespace {

// Shared by the whole process: FleetCall's constructor sets it and its destructor clears it. Two
// calls must not overlap, since the second would replace the headers of the first and whichever
// ends first would clear them for both.
RequestHeaders activeHeaders;

// The separator goes before each event but the first, so one event stands alone and two read
// "refused HEX, refused HEX".
std::string joined(const std::vector<std::string>& events) {
    std::string text;
    for (const std::string& event : events)
        text += (text.empty() ? "" : ", ") + event;
    return text;
}

} // namespace

std::string siteFingerprint(const char* block) {
    if (!isSiteBlockStamped(block))
        return "unstamped";
    // The text ends at its first NUL or, without one, where the end marker's room begins. Bytes
    // after the NUL do not change the fingerprint.
    std::size_t room = siteBlockSize - siteBlockEndMarker.size();
    const void* nul = std::memchr(block, '\0', room);
    std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - block : room;
    return hexDigest(Sha256::of(reinterpret_cast<const unsigned char*>(block), length))
        .substr(0, 12);
}

std::string starterSiteFingerprint() {
    return siteFingerprint(siteConfigurationBlock());
}

std::string starterIdentity() {
    // An empty commit is replaced by a word so that the site's fingerprint does not move up into
    // its place.
    std::string commit = STARTER_BUILD_COMMIT;
    return std::string(STARTER_VERSION) + " " + (commit.empty() ? "unknown" : commit) + " " +
           starterSiteFingerprint();
}

RequestHeaders fleetHeaders(const std::string& exePath, const std::vector<std::string>& events,
                            const std::optional<std::string>& group) {
    RequestHeaders headers = {{"X-Orvane-Starter", starterIdentity()}};
    // A record can outlast its viewer, so without the executable no installed build is reported,
    // whatever the record says.
    if (fileStatus(exePath).exists) {
        std::optional<std::string> installed = recordedSha256(readRecordFile(exePath + ".inf"));
        if (installed)
            headers.emplace_back("X-Orvane-Installed", *installed);
    }
    if (!events.empty())
        headers.emplace_back("X-Orvane-Event", joined(events));
    if (group && !group->empty())
        headers.emplace_back("X-Orvane-Group", *group);
    return headers;
}

// The events are read once, for the headers and for the destructor, so that what is forgotten
// later is what was sent. The answer count is taken before any request of this call.
FleetCall::FleetCall(const std::string& exePath, const std::optional<std::string>& group)
    : exePath_(exePath), events_(pendingFleetEvents(exePath)), answersBefore_(httpAnswersRead()) {
    activeHeaders = fleetHeaders(exePath, events_, group);
}

FleetCall::~FleetCall() {
    activeHeaders.clear();
    // With a count of 4 before and 5 now the events are forgotten; if it is still 4 they stay in
    // the file for the next call.
    if (httpAnswersRead() > answersBefore_)
        forgetToldFleetEvents(exePath_, events_);
}

// Gives a reference to the shared list, whose content changes when a call starts or ends; whoever
// needs it longer has to copy it.
const RequestHeaders& currentFleetHeaders() {
    return activeHeaders;
}
