/*
 * Builds the command line before the start or hand-over, whose result it returns.
 */
#include "net/request_start.h"

#include "startup/start_options.h"

int startRequest(StartOptions& options) {
    options.buildViewerCommandLine();
    return options.startOrHandOver();
}
