// The decision at the heart of an ordinary call: hand the request to a running
// viewer over its named pipe or control socket, or bring the viewer executable
// up to date and start it. The operations are members of StartOptions:
//
//   int startOrHandOver();  0 success, 1 failure (a remote viewer that never
//                           answered, a value with a colon, or no viewer
//                           process could be created)
//   int updateAndStart();   update, then start the viewer; 0, or 1 when the
//                           process could not be created
//   int killAndRestart();   close and terminate running viewers, then
//                           updateAndStart()
//
// All three expect viewerCommandLine to have been built from the current record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/system_errors.h"

class CheckedExecutable;
class StartOptions;

// The proxy the update uses: absent with noProxy, else the configured text.
std::optional<std::string> updateProxy(const StartOptions& options);

// Runs the update driver for the record's viewer; true when it left the
// viewer current. The starts do not look at it: the driver logs it.
bool updateViewerOf(const StartOptions& options);

// The update before a start: the update driver, or on a "-background" site
// with a checked viewer installed nothing now (startup/background_update.h).
// True when it was deferred: the caller then starts the background update
// once the viewer was started.
bool updateBeforeStart(const StartOptions& options);

// startViewerProcess, then with `deferred` the background update (whether or
// not the start succeeded: a new build may be what the workstation needs).
bool startAndUpdateLater(const StartOptions& options, bool deferred);

// What the sequence asks of the machine: is a viewer of the caller's running
// (and did it start just now), end the caller's running viewers, start a command line with the checked
// executable (no error, or the platform's error), send a query to the viewer's
// pipe. The default is the real one (viewer/processes.h,
// viewer/checked_start.h, viewer/pipe_client.h).
struct ViewerMachine {
    bool (*findRunningViewer)();
    // True when a running viewer of the caller's started so recently that it
    // may not listen yet.
    bool (*runningViewerJustStarted)();
    void (*endRunningViewers)();
    PlatformError (*startViewer)(const CheckedExecutable& executable,
                                 const std::string& commandLine);
    int (*sendPipeRequest)(const char* message);
};

// Makes the sequence use `machine` (for tests); nullptr restores the real one.
void setViewerMachine(const ViewerMachine* machine);

// Starts the record's viewerCommandLine with the executable at viewerPath,
// opened once and checked (viewer/checked_start.h), unless it or its folder
// may not be trusted (then an ERROR line says why, for the folder also a
// message box); false, after an ERROR line with the system's reason, when no
// process was created.
bool startViewerProcess(const StartOptions& options);
