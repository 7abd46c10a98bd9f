// What the network services do with each request they accept: the caller
// decides, so that the services never reach up into the start-or-hand-over.
#pragma once

class StartOptions;

// Carries out the request the record now holds; its result is the
// start-or-hand-over result, which the services do not use.
using RequestHandler = int (*)(StartOptions& options);

// The context a service's accept loop hands each connection: the one record
// that every request overwrites, and what to do with it.
struct ServiceContext {
    StartOptions& options;
    RequestHandler startRequest;
};
