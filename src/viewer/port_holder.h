// Who listens on a local TCP port (for start --diagnose: the viewer's control
// port held by another program makes every hand-over fail).
#pragma once

#include "viewer/processes.h"

#include <cstdint>
#include <optional>

struct PortHolder {
    bool listening = false;              // some socket listens on the port
    std::optional<ProcessEntry> process; // the one that holds it, when it can be told
};

// Platform part: the listener of TCP `port` on any local address.
PortHolder portHolder(std::uint16_t port);
