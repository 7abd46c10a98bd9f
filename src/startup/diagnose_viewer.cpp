// start --diagnose: the installed viewer and its record file.
#include "startup/diagnose_steps.h"

#include "request/start_options.h"
#include "signature/signature.h"
#include "support/http_date.h"
#include "support/system.h"
#include "update/download_policy.h"
#include "update/phased_rollout.h"
#include "update/previous_build.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_files.h"

namespace {

// With "-rollback": whether the installed build passed its first start and
// whether the one it replaced is kept to be put back.
void checkRollback(Report& report, const StartOptions& options, const std::string& record) {
    // The caller has already found viewerPath set and the record non-empty, so the path can be
    // dereferenced here. Both answers below are reported as OK and leave the diagnosis passed.
    if (!options.downloadProtections.rollback)
        return;
    const std::string& path = *options.viewerPath;
    std::string detail = recordProven(record)
                             ? "the installed build has passed its first start"
                             : "the installed build has not passed its first start yet: its "
                               "next start is watched";
    detail += previousBuildKept(path)
                  ? "; the previous build is kept (" + previousBuildPath(path) + ")"
                  : "; no previous build is kept: a build that fails its first start cannot "
                    "be put back";
    report.ok("rollback", detail);
}

// When the next call takes the master's new build.
std::string whenTaken(const StartOptions& options, const std::string& lastModified) {
    // Zero hours means no phasing, so the answer is given without asking for the machine's group.
    std::uint32_t hours = options.downloadProtections.phasedHours;
    if (hours == 0)
        return "the next call updates it";
    PhaseDecision decision = decidePhase(thisMachinesPhaseGroup(), hours,
                                         parseHttpDate(lastModified), wholeSecondsNow(), true);
    if (decision.takeNow)
        return "the next call updates it";
    // Relies on decidePhase filling reachesAt whenever it says not to take the build now.
    return "this machine's group takes it at " + formatSigningTime(*decision.reachesAt) +
           " (-phased), the installed viewer is started until then";
}

// The machine's group of a "-phased" site.
void checkPhase(Report& report, const StartOptions& options) {
    std::uint32_t hours = options.downloadProtections.phasedHours;
    if (hours == 0)
        return;
    std::optional<std::string> id = readMachineId();
    // A machine without a readable ID falls into group 0, whose wait is 0 hours, so it takes a new
    // build at once.
    int group = id ? phaseGroupOf(*id) : 0;
    // The wait is the group times the phase hours: group 3 with -phased 24 waits 3 * 24 = 72
    // hours, group 6 waits 144.
    report.ok("phased", "this machine is in group " + std::to_string(group) + " of 0 to 6" +
                            (id ? "" : " (no machine ID could be read)") +
                            ": it takes a new build " + std::to_string(group * hours) +
                            " hours after the build's Last-Modified (-phased " +
                            std::to_string(hours) + ")");
}

} // namespace

// Writes one "viewer" line and stops at the first obstacle: no name, no file, or a file the
// starter refuses. A missing name and a refused file fail the diagnosis; the other findings are OK
// lines, since a coming call deals with them or nothing is wrong. The "phased" line comes first,
// so it appears even when no viewer is installed.
void checkViewer(Report& report, const StartOptions& options, const AddressCheck& master) {
    checkPhase(report, options);
    if (!options.viewerPath || options.applName.empty()) {
        report.fail("viewer", "no viewer name (the site has neither -orvane nor -appl).",
                    "add -orvane (or -appl NAME) to the site block.");
        return;
    }
    const std::string& path = *options.viewerPath;
    FileStatus status = fileStatus(path);
    if (!status.exists) {
        report.ok("viewer", path + " is not installed yet; the next call downloads it");
        return;
    }
    // Tested before the signing time and the record are read, so a refused file gets its reason
    // and the remedy instead of a comparison with the master.
    if (auto reason = untrustedExecutableReason(path)) {
        report.fail("viewer", path + ": " + *reason + " (the starter does not start it).",
                    "remove it; the next call downloads a fresh copy (guide, section 5).");
        return;
    }
    std::string detail = path + " (" + std::to_string(status.size) + " bytes)";
    if (auto signedAt = readSigningTime(path))
        detail += ", signed at " + formatSigningTime(*signedAt);
    std::string record = readRecordFile(path + ".inf");
    // The same fingerprint must be used to match the record and to read its stamp below. Without
    // viewer arguments it is the empty string.
    std::string fingerprint = options.viewerArgs.empty() ? "" : scrambleTag(options.viewerArgs);
    // The first branch that applies wins, so the order matters: the comparison with the master is
    // reached once the record exists, matches the site text and does not contradict the size on
    // disk.
    if (record.empty()) {
        detail += ", no record file: the next call downloads it again";
    } else if (!recordMatchesFingerprint(record, fingerprint)) {
        detail += ", stamped with another site text: the next call downloads it again";
    } else if (auto installed = recordedSize(record); installed && *installed != status.size) {
        // A record without a size skips this branch. With 5000 recorded and 4096 on disk, the line
        // shows 4096 as the file's size and 5000 as the installed one.
        detail += ", but " + std::to_string(*installed) +
                  " bytes were installed: the next call downloads it again";
    } else if (master.reached && master.lastModified) {
        std::string stored = storedHttpStamp(record, fingerprint);
        detail += httpStampIsCurrent(stored, master.lastModified)
                      ? ", current with the master"
                      : ", the master has another build (" + *master.lastModified +
                            "): " + whenTaken(options, *master.lastModified);
    } else if (master.fileServer) {
        // The recorded stamp is quoted here without being compared with the server's.
        detail += ", record " + storedFileServerStamp(record);
    } else {
        // What remains is a master that answered without Last-Modified or one that was not
        // reached. An empty stamp leaves out the "installed from" part.
        std::string stored = storedHttpStamp(record, fingerprint);
        detail += (stored.empty() ? std::string() : ", installed from the build of " + stored) +
                  (master.reached ? ", the master gives no Last-Modified to compare with"
                                  : ", the master was not reached (its line says why): a call "
                                    "starts this viewer unless a server offers a new build");
    }
    report.ok("viewer", detail);
    if (!record.empty())
        checkRollback(report, options, record);
}
