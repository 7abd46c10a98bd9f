// The modes. Those whose viewer, update or network parts this build does not
// have yet refuse with exit code 1 instead of pretending that they worked.
#include "startup/modes.h"

#include "startup/run_sequence.h"
#include "support/log.h"
#include "viewer/processes.h"
#include "viewer/start_or_hand_over.h"

namespace {

int notBuilt(const char* mode) {
    showMessage("%s is not available in this build of the starter.\n", mode);
    return 1;
}

} // namespace

int runTerminate() {
    terminateProcesses(isViewerProcessName);
    return 0;
}

// Neither the update's nor the start's result changes the exit code: whatever
// executable is there is started.
int runPlainViewerStart(StartOptions& options) {
    terminateProcessesNamed(options.applName);
    updateViewerOf(options);
    options.buildViewerCommandLine();
    startProcess(options.viewerCommandLine);
    return 0;
}

int runHttpBridge(StartOptions&) {
    return notBuilt("The HTTP bridge");
}

int runStartOrHandOver(StartOptions& options) {
    options.buildViewerCommandLine();
    int result = options.startOrHandOver();
    logInfo(result == 0 ? "done.\n" : "done with error.\n");
    return result;
}

int runRelayListener(StartOptions&) {
    return notBuilt("The relay listener");
}

int runRelayLocal(StartOptions& options) {
    options.patientId = *options.positional[0];
    insertRelayHyphen(options.patientId);
    options.noRisPort = true;
    return notBuilt("Starting or handing over to the viewer");
}

int runRelaySend(StartOptions&) {
    return notBuilt("The relay sender");
}
