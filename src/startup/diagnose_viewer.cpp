// start --diagnose: the installed viewer and its record file.
#include "startup/diagnose_steps.h"

#include "request/start_options.h"
#include "support/system.h"
#include "update/download_policy.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_files.h"
#include "signature/signature.h"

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
}

