// Only OS-independent code: processes, the control socket and the pipe are
// reached through their own components.
#include "startup/start_or_hand_over.h"

#include "request/start_options.h"
#include "startup/background_update.h"
#include "startup/first_start.h"
#include "startup/start_lock.h"
#include "startup/viewer_start.h"
#include "support/log.h"
#include "support/system.h"
#include "update/update_driver.h"
#include "viewer/checked_start.h"
#include "viewer/control_socket.h"
#include "viewer/pipe_client.h"
#include "viewer/port_owner.h"
#include "viewer/processes.h"

#include <chrono>
#include <thread>

namespace {

// An ordinary call finds and ends only the caller's own viewers.
bool findRunningViewer() {
    return findOwnRunningProcess(isViewerProcessName);
}

// As long as a call gives a starting viewer to open its control port.
constexpr std::uint64_t startingViewerMilliseconds = 10000;

bool runningViewerJustStarted() {
    return ownProcessStartedWithin(isViewerProcessName, startingViewerMilliseconds);
}

void endRunningViewers() {
    terminateOwnProcesses(isViewerProcessName);
}

PlatformError startViewer(const CheckedExecutable& executable, const std::string& commandLine) {
    return executable.start(commandLine);
}

constexpr ViewerMachine realMachine = {findRunningViewer, runningViewerJustStarted,
                                       endRunningViewers, startViewer, sendPipeRequest};
const ViewerMachine* machine = &realMachine;

// The folder comes from the site, the command line or the environment.
std::string viewerPathText(const StartOptions& options) {
    return escapeForLog(options.viewerPath ? *options.viewerPath : "");
}

void sleepFor(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The first value that holds a colon, which the load message cannot carry,
// is shown; true when one did.
bool refuseValueWithColon(const StartOptions& options) {
    if (options.patientId.find(':') != std::string::npos) {
        showMessage("PatID %s invalid", escapeForLog(options.patientId).c_str());
        return true;
    }
    if (options.accessionNumber.find(':') != std::string::npos) {
        showMessage("acc %s invalid", escapeForLog(options.accessionNumber).c_str());
        return true;
    }
    if (options.studyUids.find(':') != std::string::npos) {
        showMessage("siuid %s invalid", escapeForLog(options.studyUids).c_str());
        return true;
    }
    return false;
}

void sendMessage(OrvaneSocket& socket, const std::optional<std::string>& message) {
    if (message)
        socket.send(message->data(), static_cast<std::int16_t>(message->size()));
}

enum class SocketOutcome { Acknowledged, NotConnected, NoReaction, Refused, HeldByOther };

// A viewer that another call has just started may not listen yet: it gets
// this many attempts, 250 ms apart, before it counts as not answering.
constexpr int startingViewerAttempts = 40;

SocketOutcome handOverBySocket(const StartOptions& options, bool viewerMayBeStarting) {
    OrvaneSocket socket;
    const auto port = static_cast<std::uint16_t>(options.viewerPort);
    const char* host = options.viewerHost.c_str();
    // A local viewer is the caller's own: another user's program on the port
    // gets nothing, neither a connection nor, should it take the port between
    // the two checks, the message. So is a viewer that -host names by an
    // address of this machine (127.0.0.1, localhost, its own name).
    const bool named = options.remoteViewer;
    if (controlPortHeldByOther(host, port, named))
        return SocketOutcome::HeldByOther;
    logInfo("connect to running Orvane\n");
    int attempts = !options.remoteViewer && viewerMayBeStarting ? startingViewerAttempts : 1;
    bool connected = socket.connect(host, port, attempts) == 0;
    // Only a viewer on another machine gets more attempts: 1, 2 and 4 s apart.
    if (options.remoteViewer)
        for (int counter = 1; !connected && counter <= 4;) {
            sleepFor(counter * 1000);
            counter *= 2;
            logInfo("connect to running Orvane\n");
            connected = socket.connect(options.viewerHost.c_str(), port, 1) == 0;
        }
    if (!connected)
        return SocketOutcome::NotConnected;
    if (controlConnectionHeldByOther(socket.nativeSocket(), host, port, named)) {
        socket.discard();
        return SocketOutcome::HeldByOther;
    }

    if (options.importPath) {
        sendMessage(socket, importMessage(*options.importPath));
    } else if (options.patientId.empty() && options.accessionNumber.empty() &&
               options.studyUids.empty()) {
        logInfo("connected to running Orvane but patid, acc and siuid are empty.\n");
    } else if (refuseValueWithColon(options)) {
        return SocketOutcome::Refused; // the socket's destruction still closes it
    } else {
        sendMessage(socket,
                    loadMessage(options.patientId, options.accessionNumber, options.studyUids));
    }
    return socket.close() == 0 ? SocketOutcome::Acknowledged : SocketOutcome::NoReaction;
}

} // namespace

void setViewerMachine(const ViewerMachine* replacement) {
    machine = replacement != nullptr ? replacement : &realMachine;
}

std::optional<std::string> updateProxy(const StartOptions& options) {
    if (options.noProxy)
        return std::nullopt;
    return options.proxy;
}

bool startViewerProcess(const StartOptions& options) {
    if (!options.viewerPath)
        return startProcess(options.viewerCommandLine);
    if (firstStartIsWatched(options))
        return startWatchingFirstStart(options);
    std::optional<CheckedExecutable> executable = openViewerForStart(options);
    if (!executable)
        return false;
    if (PlatformError error = machine->startViewer(*executable, options.viewerCommandLine);
        error != PlatformError{}) {
        logStartFailure(options, error);
        return false;
    }
    return true;
}

bool updateViewerOf(const StartOptions& options) {
    return updateViewer(options.viewerPath, options.masterUrl, options.backupUrl,
                        options.viewerArgs, updateProxy(options), options.downloadProtections);
}

bool updateBeforeStart(const StartOptions& options) {
    if (defersUpdate(options))
        return true;
    updateViewerOf(options);
    return false;
}

bool startAndUpdateLater(const StartOptions& options, bool deferred) {
    bool started = startViewerProcess(options);
    if (deferred)
        startBackgroundUpdate(options);
    return started;
}

namespace {

// The pipe way's and the start way's update and start, which log the command
// line with the path; true when the viewer process was created.
bool updateAndStartLogged(const StartOptions& options) {
    logInfo("Check if there is an update for %s\n", viewerPathText(options).c_str());
    bool deferred = updateBeforeStart(options);
    logInfo("start %s %s\n", viewerPathText(options).c_str(),
            escapeForLog(options.viewerCommandLineForLog).c_str());
    return startAndUpdateLater(options, deferred);
}

} // namespace

int StartOptions::updateAndStart() {
    logInfo("Check if there is an update for %s\n", viewerPathText(*this).c_str());
    bool deferred = updateBeforeStart(*this);
    logInfo("start %s\n", viewerPathText(*this).c_str());
    // Nothing runs when the process could not be created: the caller must not
    // believe the patient is open.
    bool started = startAndUpdateLater(*this, deferred);
    if (!started)
        return 1;
    logInfo("done.\n");
    return 0;
}

int StartOptions::killAndRestart() {
    logInfo("kill running Orvane\n");
    machine->endRunningViewers();
    return updateAndStart();
}

int StartOptions::startOrHandOver() {
    // From the search for a running viewer to the end of the start.
    std::optional<StartLock> lock;
    if (viewerPath)
        lock.emplace(*viewerPath);
    if (usePipe) {
        logInfo("try to connect Orvane via pipe\n");
        QueryText query;
        if (!patientId.empty())
            query.add("patid", patientId.c_str());
        if (!accessionNumber.empty())
            query.add("acc", accessionNumber.c_str());
        if (!studyUids.empty())
            query.add("siuid", studyUids.c_str());
        // With nothing to load the running viewer still gets an empty request,
        // so that a second viewer is not started beside it.
        if (machine->sendPipeRequest(query.text() != nullptr ? query.text() : "") == 0) {
            logInfo("done.\n");
            return 0;
        }
        return updateAndStartLogged(*this) ? 0 : 1;
    }

    if (remoteViewer || machine->findRunningViewer()) {
        // A viewer that another call has just started may not listen yet, also
        // when that call had released the start lock before this one asked for it.
        bool mayBeStarting =
            (lock && lock->waited()) || (!remoteViewer && machine->runningViewerJustStarted());
        switch (handOverBySocket(*this, mayBeStarting)) {
        case SocketOutcome::Acknowledged:
            logInfo("done.\n");
            return 0;
        case SocketOutcome::Refused:
            return 1;
        case SocketOutcome::NotConnected:
            if (remoteViewer) {
                logError("abort.\n");
                return 1;
            }
            return killAndRestart();
        case SocketOutcome::NoReaction:
            logInfo("Orvane socket does not react.\n");
            return killAndRestart();
        case SocketOutcome::HeldByOther:
            // As with an own viewer that does not answer: the patient reaches
            // this user's viewer on its command line.
            return killAndRestart();
        }
    }

    if (!updateAndStartLogged(*this))
        return 1;
    logInfo("done.\n");
    return 0;
}
