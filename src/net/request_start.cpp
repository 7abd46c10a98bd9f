#include "net/request_start.h"

#include "startup/start_options.h"
#include "support/log.h"

int startRequest(StartOptions& options) {
    options.buildViewerCommandLine();
    logWarning("Starting or handing over to the viewer is not available in this build: %s\n",
               options.viewerCommandLineForLog.c_str());
    return 1;
}
