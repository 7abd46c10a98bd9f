#include "net/request_start.h"

#include "startup/start_options.h"
#include "support/log.h"

int startRequest(StartOptions& options) {
    logWarning("Starting or handing over to the viewer is not available in this build "
               "(patient %s).\n",
               options.patientId.c_str());
    return 1;
}
