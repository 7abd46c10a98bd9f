// What both network services do with each request they accept.
#pragma once

class StartOptions;

// Rebuilds the viewer command line from the record and starts a viewer or hands
// the request to a running one; the start-or-hand-over result.
int startRequest(StartOptions& options);
