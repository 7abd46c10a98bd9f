// Only OS-independent code: the background copy is started through the one
// process starter (viewer/processes.h).
#include "startup/background_update.h"

#include "request/option_readers.h"
#include "request/site_configuration.h"
#include "startup/update_lock.h"
#include "support/log.h"
#include "support/system.h"
#include "update/download_progress.h"
#include "update/update_driver.h"
#include "viewer/checked_start.h"
#include "viewer/processes.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// How long a call waits for the background update it started to hold the
// update lock; it starts at low priority and checks its own signature first.
constexpr auto lockTakenWait = std::chrono::seconds(10);
constexpr auto lockPollPause = std::chrono::milliseconds(20);

// No message box: the text is logged (showMessage) and goes to standard error,
// which a detached background update does not have.
void toStandardError(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

// A value passes through the process start and the new process's argument
// reading unchanged when it holds no double quote and does not end in a
// backslash (which would escape the closing quote).
bool passesUnchanged(const std::string& value) {
    return value.find('"') == std::string::npos && (value.empty() || value.back() != '\\');
}

// The folder as the arguments gave it, less the trailing separators that the
// call removes after the expansion all the same.
std::string folderToPass(std::string folder) {
    while (!folder.empty() && folder.back() == pathSeparator())
        folder.pop_back();
    return folder;
}

std::string viewerText(const StartOptions& options) {
    return escapeForLog(options.viewerPath.value_or(""));
}

} // namespace

std::optional<std::string_view> backgroundSwitchRest(std::string_view argumentText) {
    if (!argumentText.starts_with(backgroundSwitch))
        return std::nullopt;
    std::string_view rest = argumentText.substr(backgroundSwitch.size());
    if (!rest.empty() && rest.front() != ' ')
        return std::nullopt;
    return rest;
}

void enterBackgroundRun() {
    enterBackgroundPriority();
    suppressProgressWindows();
    setMessageSink(toStandardError);
    setLinePrefix(backgroundLinePrefix);
}

int parseBackgroundArguments(StartOptions& options, std::string_view rest, bool aesOnly) {
    const std::string text(rest);
    const std::size_t len = text.size();
    bool folder = false, version = false;
    for (std::size_t pos = 0; pos < len;) {
        if (text[pos] == ' ') {
            ++pos;
        } else if (!aesOnly && !folder && !version &&
                   matchOption("-folder ", text.c_str(), pos, len)) {
            options.folder = readValue(text.c_str(), pos, len);
            folder = true;
        } else if (!aesOnly && !version &&
                   matchOption("-application_version ", text.c_str(), pos, len)) {
            options.applicationVersion = readValue(text.c_str(), pos, len);
            version = true;
        } else {
            showMessage("The switch %s is the starter's own background update and takes no "
                        "other options: %s",
                        std::string(backgroundSwitch).c_str(),
                        escapeForLog(text.substr(pos)).c_str());
            return 1;
        }
    }
    return 0;
}

std::optional<std::string> backgroundCommandLine(const StartOptions& options) {
    if (!passesUnchanged(options.programPath))
        return std::nullopt;
    std::string line = "\"" + options.programPath + "\" " + std::string(backgroundSwitch);
    const bool aesOnly =
        options.configText != nullptr && siteConfigurationDemandsAes(options.configText);
    const std::string folder = folderToPass(options.argumentFolder);
    for (auto [option, value] :
         {std::pair{" -folder \"", &folder},
          std::pair{" -application_version \"", &options.applicationVersion}}) {
        if (value->empty())
            continue;
        if (aesOnly || !passesUnchanged(*value))
            return std::nullopt;
        line += option + *value + "\"";
    }
    return line;
}

bool defersUpdate(const StartOptions& options) {
    if (!options.backgroundUpdate || options.backgroundRun || !options.viewerPath ||
        !hasInstalledViewer(*options.viewerPath, options.viewerArgs, options.downloadProtections))
        return false;
    if (!backgroundCommandLine(options)) {
        logInfo("The update of %s comes before the start: this call's folder or version cannot "
                "be handed to a background update.\n",
                viewerText(options).c_str());
        return false;
    }
    // A lock that cannot be had would keep the background update from running.
    if (probeUpdateLock(*options.viewerPath) == UpdateLockState::Unavailable)
        return false;
    logInfo("The installed viewer %s is started; its update runs in the background.\n",
            viewerText(options).c_str());
    return true;
}

void startBackgroundUpdate(const StartOptions& options) {
    const std::string& viewerPath = *options.viewerPath;
    if (probeUpdateLock(viewerPath) != UpdateLockState::Free) {
        logInfo("An update of %s runs already; no background update is started.\n",
                viewerText(options).c_str());
        return;
    }
    if (std::uint32_t error = startOwnCopy(*backgroundCommandLine(options)); error != 0) {
        logError("The background update of %s could not be started: %s.\n",
                 viewerText(options).c_str(),
                 escapeForLog(startErrorText(platformError(error))).c_str());
        return;
    }
    logInfo("Background update of %s started.\n", viewerText(options).c_str());
    const auto deadline = std::chrono::steady_clock::now() + lockTakenWait;
    while (probeUpdateLock(viewerPath) == UpdateLockState::Free &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(lockPollPause);
}
