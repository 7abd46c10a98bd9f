// The modes a run ends in.
#include "startup/modes.h"

#include "net/http_bridge.h"
#include "net/native_socket.h"
#include "net/remote_message.h"
#include "net/service_audit.h"
#include "request/start_options.h"
#include "startup/request_start.h"
#include "startup/start_or_hand_over.h"
#include "startup/update_lock.h"
#include "support/log.h"
#include "support/system_log.h"
#include "viewer/port_owner.h"
#include "viewer/processes.h"

namespace {

// The sender waits for the listener to close after the message; one that
// reads and never closes is given this long.
constexpr int relaySendCloseWaitMs = 5000;

} // namespace

// "12345678" becomes "123456-78"; "1234567" has seven characters and stays as it is.
void insertRelayHyphen(std::string& patientId) {
    if (patientId.size() >= 8)
        patientId.insert(6, 1, '-');
}

// The tests go from the strongest choice to the weakest: a background run hides every later
// setting, and httpBridgePort counts only when bridge is off.
const char* modeNameOf(const StartOptions& options) {
    if (options.backgroundRun)
        return "background update";
    if (options.viewerOnly)
        return "viewer start";
    if (!options.bridge)
        return options.httpBridgePort != 0 ? "HTTP bridge" : "start or hand over";
    if (options.positionalCount == 0)
        return "relay listener";
    // The third positional argument is the target machine that runRelaySend connects to; without
    // it the request is started on this machine.
    return options.positional[2] ? "relay send" : "relay local";
}

// The exit code is 0 whether or not a viewer was running.
int runTerminate() {
    noteRunMode("terminate");
    terminateProcesses(isViewerProcessName);
    return 0;
}

// Neither the update's nor the start's result changes the exit code: whatever
// executable is there is started.
int runPlainViewerStart(StartOptions& options) {
    // Comes before the update because Windows does not let the file of a running program be
    // overwritten.
    terminateOwnProcessesNamed(options.applName);
    // The flag is carried past the start to startAndUpdateLater, so an update put off here can
    // still follow once the viewer has been started.
    bool deferred = updateBeforeStart(options);
    options.buildViewerCommandLine();
    startAndUpdateLater(options, deferred);
    return 0;
}

namespace {

// Which program holds `port` now that the bridge or the relay listener could
// not listen there, in words for the ERROR line.
std::string portHolderText(std::uint16_t port) {
    // Asked after the listen has failed, so the holder may already be gone. That case is told
    // first, since a missing process means another user's program only while something listens.
    PortHolder holder = portHolder(port);
    if (!holder.listening)
        return "no program listens there now (it may have been taken for a moment, or the "
               "address is not this machine's)";
    if (!holder.process)
        return "a program of another user holds it";
    return escapeForLog(holder.process->exeName) + " (process " +
           std::to_string(holder.process->id) + ") holds it";
}

} // namespace

int runBackgroundUpdate(StartOptions& options) {
    // The lock is a local object and lasts until the return, so it covers the whole update.
    UpdateLock lock(*options.viewerPath);
    // Without the lock the run ends quietly with 0: no update is tried and no error is reported.
    if (!lock.held())
        return 0;
    bool current = updateViewerOf(options);
    logInfo(current ? "done.\n" : "done with error.\n");
    return current ? 0 : 1;
}

int runHttpBridge(StartOptions& options) {
    HttpBridge bridge(options, startRequest);
    // The value serve returns is the exit code in every case; the check after it adds only the log
    // line naming the port's holder.
    int ended = bridge.serve();
    if (bridge.couldNotListen()) {
        auto port = static_cast<std::uint16_t>(options.httpBridgePort);
        logError("The HTTP bridge ends: port %u: %s; stop that program or stamp another "
                 "-httpbridgeport.\n",
                 static_cast<unsigned>(port), portHolderText(port).c_str());
    }
    return ended;
}

int runStartOrHandOver(StartOptions& options) {
    // The command line must be built before the request is started or handed over, the same order
    // startRequest keeps for the network services.
    options.buildViewerCommandLine();
    int result = options.startOrHandOver();
    logInfo(result == 0 ? "done.\n" : "done with error.\n");
    return result;
}

int runRelayListener(StartOptions& options) {
    NativeSocket listener;
    if (listener.listenOn(remoteMessagePort) != BindDone) {
        logError("The relay listener ends: it could not listen on port %u: %s; stop that "
                 "program (one relay listener a machine).\n",
                 static_cast<unsigned>(remoteMessagePort),
                 portHolderText(remoteMessagePort).c_str());
        return 1;
    }
    // acceptOne gets this object by address, so it has to outlive the loop. Requests start through
    // startRequest, which rebuilds the command line each time.
    ServiceContext service{options, startRequest};
    int ended;
    // The body is empty because the handler does the work inside acceptOne. Zero means go on;
    // another value ends the listener, so this function has no successful return.
    while ((ended = listener.acceptOne(remoteMessageHandler, &service)) == 0) {
    }
    logError("The relay listener ends: %s.\n", relayEndReason(ended).c_str());
    return 1;
}

int runRelayLocal(StartOptions& options) {
    // Needs the first positional argument to be present. The hyphen goes in before startRequest,
    // which builds the viewer's command line from the record.
    options.patientId = *options.positional[0];
    insertRelayHyphen(options.patientId);
    options.noRisPort = true;
    // The result is dropped: this mode exits with 0 even when the start fails.
    startRequest(options);
    return 0;
}

int runRelaySend(StartOptions& options) {
    // An absent argument becomes empty text, so the message is sent with all its fields. The views
    // point into options, which outlives them.
    auto positional = [&](std::size_t i) -> std::string_view {
        return options.positional[i] ? std::string_view(*options.positional[i]) : "";
    };
    // Copied into a string because connectTo takes null-terminated text, which a view does not
    // promise.
    const std::string target(positional(2));
    NativeSocket connection;
    if (connection.connectTo(target.c_str(), remoteMessagePort) != 0) {
        showMessage("Can not access IP: %s", escapeForLog(target).c_str());
        return 1;
    }
    std::string_view patient = positional(0);
    // The ID travels in two parts split after six characters: "12345678" gives "123456" and "78",
    // "1234" gives "1234" and an empty tail. The length test is needed because substr(6) throws on
    // a shorter text.
    std::string_view head = patient.substr(0, 6);
    std::string_view tail = patient.size() > 6 ? patient.substr(6) : "";
    if (sendRemoteMessage(connection, head, tail, positional(1), positional(3), positional(4)) !=
        0) {
        showMessage("Can not send message to IP: %s", escapeForLog(target).c_str());
        return 1;
    }
    // Set after the message has gone out, so it limits the wait for the listener's close and not
    // the sending.
    connection.setReceiveTimeout(relaySendCloseWaitMs);
    return 0;
}
