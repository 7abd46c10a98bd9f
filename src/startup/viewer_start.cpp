/*
 * Turns the record's viewer path into an executable that may be started, or into log lines that
 * say why not. The checked open gives one of four outcomes: Fit hands the opened object to the
 * caller, and the other three each log their reason and end in an empty result. An unfit folder
 * also brings up a message box.
 */
#include "startup/viewer_start.h"

#include "request/start_options.h"
#include "support/log.h"
#include "support/path_cuts.h"
#include "support/system.h"

namespace {

// Someone else may swap names in the folder: nothing is started from it.
void refuseWorkingFolder(const std::string& viewerPath, const std::string& reason) {
    // For "/data/v/viewer" the folder shown is "/data/v"; a bare file name has no separator and
    // gives an empty text.
    std::size_t slash = lastSeparator(viewerPath, pathSeparator());
    std::string folder = escapeForLog(viewerPath.substr(0, slash == std::string::npos ? 0 : slash));
    logError("The viewer is not started from the working folder %s: %s, so another user could "
             "swap the viewer. Give each user a working folder of their own.\n",
             folder.c_str(), reason.c_str());
    showMessage("The viewer is not started from the working folder %s: %s.\n"
                "Give each user a working folder of their own.",
                folder.c_str(), reason.c_str());
}

} // namespace

// The path is dereferenced untested, so callers must make sure it is set, as startViewerProcess
// does.
std::optional<CheckedExecutable> openViewerForStart(const StartOptions& options) {
    const std::string path = escapeForLog(*options.viewerPath);
    CheckedExecutable executable = CheckedExecutable::open(*options.viewerPath);
    switch (executable.outcome()) {
    case CheckedExecutable::Fit:
        // The object that was checked is moved out, so the caller starts from it without opening
        // the path a second time.
        return std::optional<CheckedExecutable>(std::move(executable));
    case CheckedExecutable::UnfitFile:
        logError("%s is not started: %s.\n", path.c_str(), executable.reason().c_str());
        break;
    case CheckedExecutable::UnfitFolder:
        refuseWorkingFolder(*options.viewerPath, executable.reason());
        break;
    case CheckedExecutable::Failed:
        logStartFailure(options, executable.error());
        break;
    }
    return std::nullopt;
}

void logStartFailure(const StartOptions& options, PlatformError error) {
    logError("%s could not be started: %s.\n", escapeForLog(*options.viewerPath).c_str(),
             escapeForLog(startErrorText(error)).c_str());
}
