// Only OS-independent code: the start of an executable that was opened and
// checked; the platform files open, check and start it.
#include "viewer/checked_start.h"

#include "viewer/processes.h"

PlatformError CheckedExecutable::start(const std::string& commandLine) const {
    if (outcome_ != Fit)
        return notStartable();
    return platformError(startDetachedProcess(
        commandLine, {.opened = file_.get(), .background = false, .application = {}}));
}

PlatformError CheckedExecutable::startWatched(const std::string& commandLine,
                                              unsigned watchMilliseconds,
                                              std::unique_ptr<WatchedProcess>& watched) const {
    if (outcome_ != Fit)
        return notStartable();
    return platformError(startWatchedProcess(commandLine, file_.get(), watchMilliseconds, watched));
}
