// The one way the network services start a request.
#include "startup/request_start.h"

#include "request/start_options.h"

int startRequest(StartOptions& options) {
    options.buildViewerCommandLine();
    return options.startOrHandOver();
}
