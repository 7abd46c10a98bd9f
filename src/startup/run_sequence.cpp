// The run sequence. Only OS-independent code: the system is asked through
// support/system.h and viewer/processes.h.
#include "startup/run_sequence.h"

#include "request/start_options.h"
#include "startup/modes.h"
#include "support/directories.h"
#include "support/files.h"
#include "support/log.h"
#include "support/masking.h"
#include "support/system.h"
#include "support/system_log.h"
#include "viewer/processes.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace {

bool startsWithHttp(const std::string& address) {
    if (address.size() < 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::toupper(static_cast<unsigned char>(address[i])) != "HTTP"[i])
            return false;
    return true;
}

std::string fileNamePart(const std::string& path, char separator) {
    std::size_t last = lastSeparator(path, separator);
    return last == std::string::npos ? path : path.substr(last + 1);
}

// A WARNING of a run that has no log (yet), where the caller and the system log see it.
void warnWithoutLog(const std::string& text) {
    logWarning("%s\n", text.c_str());
    std::fprintf(stderr, "WARNING: %s\n", text.c_str());
    std::fflush(stderr);
}

// Opens the log for appending and routes the log lines to it; without a log
// the run goes on. Message boxes carry the starter's name from now on.
void prepareLog(const StartOptions& options, const std::string& starterFileName) {
    std::string path = options.folder + pathSeparator() + starterFileName + ".log";
    if (std::FILE* log = openLogFile(path)) {
        std::fputs("\n--------------------------\n", log);
        std::fflush(log);
        setLogDestination(log);
    } else if (fileStatus(path).exists) {
        // Not the user's own log file (a FIFO or a file another user planted in a
        // shared folder): the run goes on without a log.
        warnWithoutLog("The log file " + escapeForLog(path) +
                       " cannot be used (it is not a regular file of this user); this run goes "
                       "on without a log.");
    }
    setMessageCaption(starterFileName);
}

int refuse(const char* message) {
    showMessage("%s", message);
    return 1;
}

// The steps of the run sequence before the mode, in their order. Each either
// lets the run go on (nothing) or ends it with the exit code it returns.
using Step = std::optional<int> (*)(StartOptions& options);

std::optional<int> terminateAlone(StartOptions& options) {
    if (!options.terminate)
        return std::nullopt;
    if (options.optionCount > 1)
        return refuse("Too many parameter.\n\"-terminate\" should be used as single parameter.");
    return runTerminate();
}

std::optional<int> refuseFolderOption(StartOptions& options) {
    if (options.epicFolderGiven)
        return refuse("Parameter -epicfolder is not supported");
    return std::nullopt;
}

std::optional<int> readSiteConfiguration(StartOptions& options) {
    // Kept for the background update, which is handed what the arguments gave.
    options.argumentFolder = options.folder;
    int configured = options.parseSiteConfiguration(options.configText, options.configLength);
    if (configured == -1)
        return refuse("Broken Configuration");
    if (configured != 0)
        return refuse("Wrong Configuration");
    if (options.backgroundRun && !options.backgroundUpdate)
        return refuse("The switch --background-update is only for a site with -background");
    return std::nullopt;
}

std::optional<int> refuseUnsupportedOptions(StartOptions& options) {
    if (options.cwApiTool) {
        options.remoteSystemUser = "RemoteSystemUserCHA";
    } else if (!options.unsupportedList.empty()) {
        showMessage("The following parameters are not supported:\n  %s",
                    escapeForLog(options.unsupportedList).c_str());
        return 1;
    }
    return std::nullopt;
}

std::optional<int> checkPositionalArguments(StartOptions& options) {
    if (options.positionalCount > 0) {
        const std::string& first = *options.positional[0];
        if (options.bridge && first.size() < 7)
            return refuse("Invalid PatientID");
        if (!options.bridge) {
            showMessage("Unknown parameter %s", escapeForLog(first).c_str());
            return 1;
        }
    }
    return std::nullopt;
}

std::optional<int> addAutomaticHyphen(StartOptions& options) {
    if (options.autoAddHyphen && !options.bridge && options.httpBridgePort == 0)
        insertAutomaticHyphen(options.patientId);
    return std::nullopt;
}

std::optional<int> guardAgainstRenaming(StartOptions& options) {
    if (!options.fixedName.empty()) {
        std::string current = fileNamePart(moduleFileName(), pathSeparator());
        if (current != options.fixedName) {
            showMessage("Die Anwendung darf nicht umbenannt werden!\nBitte benennen Sie die "
                        "Datei\n\n    %s\n\n wieder um in\n\n    %s\n",
                        current.c_str(), options.fixedName.c_str());
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> checkGraphics(StartOptions& options) {
    if (options.openGl && options.raster)
        return refuse("Wrong Graphic Configuration");
    return std::nullopt;
}

std::optional<int> checkProcessor(StartOptions& options) {
    if (options.force32 && options.force64)
        return refuse("Wrong Processor Configuration");
    return std::nullopt;
}

std::optional<int> checkUser(StartOptions& options) {
    // The background update carries no request, only the site's user.
    if (!options.remoteSystemUser.empty() && !options.backgroundRun) {
        if (options.patientId.empty() && !options.sapMode)
            return refuse("Parameter \"-patid\" is required if using parameter \"-user\" !");
        if (options.remoteViewer)
            return refuse(
                "Parameter \"-user\" is not supported if orvane runs on a remote machine!");
    }
    return std::nullopt;
}

std::optional<int> prepareWorkingFolder(StartOptions& options) {
    if (options.folder.empty()) {
        options.folder = temporaryFolder();
        if (options.folder.empty()) {
            if (auto why = temporaryFolderNote())
                warnWithoutLog(escapeForLog(*why));
            return refuse("No temp path");
        }
    } else if (auto expanded = expandEnvironment(options.folder)) {
        options.folder = *expanded;
    }
    removeTrailingSeparators(options.folder, pathSeparator());
    return std::nullopt;
}

std::optional<int> checkExtension(StartOptions& options) {
    if (!options.ext.empty() && !options.orvaneMode)
        return refuse("Parameter \"-orvane\" is required if using parameter \"-ext\" !");
    return std::nullopt;
}

std::optional<int> nameViewerAndAddresses(StartOptions& options) {
    if (!options.applName.empty()) {
        if (options.orvaneMode)
            return refuse("Parameter \"-appl\" is not supported if using parameter \"-orvane\" !");
    } else if (options.orvaneMode) {
        deriveViewerNameAndAddresses(options, systemBitness());
    }
    options.viewerPath = options.folder + pathSeparator() + options.applName;
    return std::nullopt;
}

// Room for the longest name the starter makes beside the viewer: the
// download's "%s.part-PID-N" and the stepped-aside "%s.old-PID-N".
constexpr std::size_t roomBesideTheViewer = 24;

// A working folder too deep for the file calls (a redirected or synchronised
// profile) ends here, naming the path, not in a system error further on.
std::optional<int> refuseOverlongPaths(StartOptions& options) {
    const std::string& path = *options.viewerPath;
    std::size_t length = systemPathLength(path);
    if (length + roomBesideTheViewer <= pathLengthLimit())
        return std::nullopt;
    showMessage("The working folder is too deep: paths in it would pass the limit of %u "
                "characters, since the viewer's path has %u and the starter keeps files beside "
                "it:\n%s\nChoose a shorter working folder.",
                static_cast<unsigned>(pathLengthLimit()), static_cast<unsigned>(length),
                escapeForLog(path).c_str());
    return 1;
}

constexpr Step stepsBeforeTheLog[] = {
    terminateAlone,           refuseFolderOption,  readSiteConfiguration, refuseUnsupportedOptions,
    checkPositionalArguments, addAutomaticHyphen,  guardAgainstRenaming,  checkGraphics,
    checkProcessor,           checkUser,           prepareWorkingFolder,  checkExtension,
    nameViewerAndAddresses,   refuseOverlongPaths,
};

// The log lives in the working folder: a first call with a new folder keeps
// its log too. A folder that cannot be made shows later, when the update needs it.
void startTheLog(const StartOptions& options, const std::string& starterFileName) {
    createDirectoryPath(options.folder);
    prepareLog(options, starterFileName);
    logInfo("Starting %s %s\n", escapeForLog(starterFileName).c_str(),
            escapeForLog(loggedArguments(options)).c_str());
    if (auto note = temporaryFolderNote())
        logWarning("%s\n", escapeForLog(*note).c_str());
}

void tagFixedName(StartOptions& options) {
    if (options.tagFixedName)
        options.viewerArgs = "-fixedname " + options.applName + " " + options.viewerArgs;
}

int runMode(StartOptions& options) {
    noteRunMode(modeNameOf(options));
    if (options.backgroundRun)
        return runBackgroundUpdate(options);
    if (options.viewerOnly)
        return runPlainViewerStart(options);
    viewerProcessName = options.applName;
    if (!options.bridge)
        return options.httpBridgePort != 0 ? runHttpBridge(options) : runStartOrHandOver(options);
    if (options.positionalCount == 0)
        return runRelayListener(options);
    if (!options.positional[2])
        return runRelayLocal(options);
    return runRelaySend(options);
}

} // namespace

void insertAutomaticHyphen(std::string& patientId) {
    if (patientId.size() > 6 && patientId[6] != '-')
        patientId.insert(6, 1, '-');
}

void deriveViewerNameAndAddresses(StartOptions& options, int bitness) {
    std::string master = options.masterUrl;
    std::string backup = options.backupUrl;
    removeTrailingSeparators(master, '/');
    removeTrailingSeparators(backup, '/');

    const char* bits = bitness == 64 ? "64" : "32";
    std::string serverPath = std::string("/dockrunner/orvane") + bits + ".exe";
    master += serverPath;
    if (!backup.empty())
        backup += serverPath;
    options.applName =
        std::string("orvane") + bits + (options.ext.empty() ? "" : "_" + options.ext) + ".exe";

    if (!options.applicationVersion.empty()) {
        for (std::string* address : {&master, &backup})
            if (startsWithHttp(*address))
                *address += "?version=" + options.applicationVersion;
    }
    options.masterUrl = master;
    options.backupUrl = backup;
}

std::string loggedArguments(const StartOptions& options) {
    return maskRanges(options.rawArguments.value_or(std::string_view()), options.keyValueRanges);
}

int runSequence(const std::string& starterFileName, StartOptions& options) {
    for (Step step : stepsBeforeTheLog) {
        if (std::optional<int> exitCode = step(options))
            return *exitCode;
    }
    startTheLog(options, starterFileName);
    tagFixedName(options);
    return runMode(options);
}
