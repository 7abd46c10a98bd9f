// start --diagnose: the installed viewer and its record file.
#include "startup/diagnose_steps.h"

#include "request/start_options.h"
#include "support/system.h"
#include "update/download_policy.h"
#include "update/previous_build.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_files.h"
#include "signature/signature.h"

namespace {

// With "-rollback": whether the installed build passed its first start and
// whether the one it replaced is kept to be put back.
void checkRollback(Report& report, const StartOptions& options, const std::string& record) {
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

} // namespace

void checkViewer(Report& report, const StartOptions& options, const AddressCheck& master) {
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
    if (auto reason = untrustedExecutableReason(path)) {
        report.fail("viewer", path + ": " + *reason + " (the starter does not start it).",
                    "remove it; the next call downloads a fresh copy (guide, section 5).");
        return;
    }
    std::string detail = path + " (" + std::to_string(status.size) + " bytes)";
    if (auto signedAt = readSigningTime(path))
        detail += ", signed at " + formatSigningTime(*signedAt);
    std::string record = readRecordFile(path + ".inf");
    std::string fingerprint = options.viewerArgs.empty() ? "" : scrambleTag(options.viewerArgs);
    if (record.empty()) {
        detail += ", no record file: the next call downloads it again";
    } else if (!recordMatchesFingerprint(record, fingerprint)) {
        detail += ", stamped with another site text: the next call downloads it again";
    } else if (master.reached && master.lastModified) {
        std::string stored = storedHttpStamp(record, fingerprint);
        detail += httpStampIsCurrent(stored, master.lastModified)
                      ? ", current with the master"
                      : ", the master has another build (" + *master.lastModified +
                            "): the next call updates it";
    } else {
        detail += ", record " + storedFileServerStamp(record);
    }
    report.ok("viewer", detail);
    if (!record.empty())
        checkRollback(report, options, record);
}

