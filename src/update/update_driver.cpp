// Only OS-independent code.
#include "update/update_driver.h"

#include "support/directories.h"
#include "support/log.h"
#include "support/system.h"
#include "update/download.h"
#include "update/fleet_events.h"
#include "update/fleet_report.h"
#include "update/installed_check.h"
#include "update/phased_rollout.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "update/tagging.h"
#include "update/update_files.h"

namespace {

// A file of fewer bytes is broken.
constexpr std::uint64_t smallestSoundFile = 5;

// A viewer whose size on disk is not the size its record says was installed
// was damaged or replaced since: its record counts as missing.
bool damagedSinceInstall(const std::string& exePath, const std::string& infPath,
                         const FileStatus& executable) {
    std::optional<std::uint64_t> installed = recordedSize(readRecordFile(infPath));
    if (!installed || !executable.exists || executable.size == *installed)
        return false;
    logWarning("%s has %llu bytes, but %llu were installed: it is downloaded again.\n",
               escapeForLog(exePath).c_str(), static_cast<unsigned long long>(executable.size),
               static_cast<unsigned long long>(*installed));
    return true;
}

// Whether a download must be forced. A missing or broken record file forces
// one but leaves the executable in place until a checked replacement is
// there; only a broken executable is deleted.
bool mustForceDownload(const std::string& exePath, const std::string& infPath) {
    bool force = false;
    FileStatus record = fileStatus(infPath);
    if (!record.exists) {
        force = true;
    } else if (record.size < smallestSoundFile) {
        force = true;
        deleteFile(infPath);
    }
    FileStatus executable = fileStatus(exePath);
    // The record stays: what "-nodowngrade" checked of the installed build
    // still counts against the download.
    if (record.exists && !force && damagedSinceInstall(exePath, infPath, executable))
        force = true;
    // An executable that may not be started counts as none (it is not ours
    // to delete); a checked download may still replace it.
    if (!executable.exists || untrustedExecutableReason(exePath)) {
        force = true;
        deleteFile(infPath);
    } else if (executable.size < smallestSoundFile) {
        force = true;
        deleteFile(infPath);
        deleteFile(exePath);
    }
    return force;
}

struct UpdateServers {
    const std::string& masterAddress;
    const std::string& backupAddress;
    const std::optional<std::string>& tagText;
    const std::optional<std::string>& proxy;
    const DownloadProtections& protections;
};

// The master, then the backup: true when one made the executable current.
bool askServers(const std::string& exePath, const std::string& infPath, bool force,
                const UpdateServers& servers) {
    logInfo("get from master:\n");
    if (updateFromServer(exePath, infPath, servers.masterAddress, force, servers.tagText,
                         servers.proxy, servers.protections)) {
        logInfo("get from master done.\n");
        return true;
    }
    logWarning("get from master failed!\n");
    logInfo("get from backup:\n");
    if (updateFromServer(exePath, infPath, servers.backupAddress, force, servers.tagText,
                         servers.proxy, servers.protections)) {
        logInfo("get from backup done.\n");
        return true;
    }
    logError("get from backup failed!\n");
    return false;
}

} // namespace

bool hasInstalledViewer(const std::string& exePath, const std::optional<std::string>& tagText,
                        const DownloadProtections& protections) {
    const std::string infPath = exePath + ".inf";
    FileStatus record = fileStatus(infPath);
    FileStatus executable = fileStatus(exePath);
    if (!record.exists || record.size < smallestSoundFile || !executable.exists ||
        executable.size < smallestSoundFile || untrustedExecutableReason(exePath))
        return false;
    std::string fingerprint = tagText && !tagText->empty() ? scrambleTag(*tagText) : "";
    const std::string text = readRecordFile(infPath);
    // One installed under weaker protections is checked again by the update
    // before anything starts it.
    return recordMatchesFingerprint(text, fingerprint) && recordChecksCover(text, protections);
}

bool updateViewer(const std::optional<std::string>& exePath, const std::string& masterAddress,
                  const std::string& backupAddress, const std::optional<std::string>& tagText,
                  const std::optional<std::string>& proxy, const DownloadProtections& protections) {
    if (createDirectoryForFile(exePath) != 0)
        return false;
    std::string infPath = *exePath + ".inf";
    // Downloads that a killed starter left behind; those still being written
    // by another starter stay.
    sweepStaleTemporaryFiles(*exePath);
    sweepStaleTemporaryFiles(infPath);
    sweepStaleTemporaryFiles(refusedBuildsPath(*exePath));
    sweepStaleTemporaryFiles(fleetEventsPath(*exePath));
    // Every request of this call tells the server what this workstation runs,
    // and on a "-phased" site its wave's group.
    const FleetCall fleet(
        *exePath, protections.phasedHours == 0
                      ? std::nullopt
                      : std::optional<std::string>(std::to_string(thisMachinesPhaseGroup())));
    const UpdateServers servers{masterAddress, backupAddress, tagText, proxy, protections};
    bool force = mustForceDownload(*exePath, infPath);
    clearRefusalWithoutViewer();
    bool current = askServers(*exePath, infPath, force, servers);
    // A viewer that another package installed under weaker protections, and
    // that no new build replaced, is not started: it goes, and a checked build
    // is fetched in its place.
    if (checkInstalledViewer(*exePath, infPath, tagText, protections) == InstalledCheck::refused) {
        deleteFile(infPath);
        deleteFile(*exePath);
        current = askServers(*exePath, infPath, true, servers);
    }
    // Without a viewer to start, the user is told why none was installed.
    if (!current && !fileStatus(*exePath).exists)
        showRefusalWithoutViewer();
    return current;
}
