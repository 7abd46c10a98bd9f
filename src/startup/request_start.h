// The one way the network services start a request: the modes hand it to them.
#pragma once

class StartOptions;

// Rebuilds the viewer command line from the record and starts a viewer or hands
// the request to a running one; the start-or-hand-over result.
int startRequest(StartOptions& options);
