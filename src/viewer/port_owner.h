// Whose program holds a control port of this machine. On a shared workstation or
// a terminal server every user's viewer wants the same port, so a local
// hand-over first makes sure that the program it reaches is the caller's own.
// For start --diagnose, which program listens on the port at all: the viewer's
// control port held by another program makes every hand-over fail.
#pragma once

#include "viewer/processes.h"

#include <cstdint>
#include <optional>

enum class PortOwner {
    Caller,  // a program of the caller's user (and, on Windows, session)
    Other,   // a program of someone else, or one the caller may not inspect
    Nobody,  // nothing listens there
    Unknown, // the system could not be asked
};

// True, after an ERROR line, when the listener that a connection to `host`:`port`
// would reach now belongs to another user's program. An owner that cannot be
// found out gives false and one WARNING line per process. A `named` host (one
// the call gave) is checked only when it is an address of this machine
// (this_machine.h): another machine's owners cannot be asked.
bool controlPortHeldByOther(const char* host, std::uint16_t port, bool named = false);

// The same for the program at the other end of the connected `socket`, made to
// `host`:`port`: checked after connecting and before sending, so that a
// listener that changed hands since the first check gets nothing either. For
// a `named` host it is the address connected to that must be this machine's.
bool controlConnectionHeldByOther(std::intptr_t socket, const char* host, std::uint16_t port,
                                  bool named = false);

struct PortHolder {
    bool listening = false;              // some socket listens on the port
    std::optional<ProcessEntry> process; // the one that holds it, when it can be told
};

// Platform part: the listener of TCP `port` on any local address.
PortHolder portHolder(std::uint16_t port);

// Platform part.
namespace portowner {

// The owner of the listener that a connection to `address`:`port` (IPv4, both
// in network byte order, as socketsystem::resolveIpv4 gives the address) reaches.
PortOwner ofListener(std::uint32_t address, std::uint16_t port);
// The owner of the peer of the connected IPv4 stream `socket`.
PortOwner ofPeer(std::intptr_t socket);

} // namespace portowner
