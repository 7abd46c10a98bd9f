// Whether an address reaches this machine. A control port there belongs to a
// program of one of its users, whichever name or address the call gives for
// it, so its owner is checked as for the default "localhost".
#pragma once

#include <cstdint>

// True for an IPv4 address (network byte order) of this machine: a loopback
// address (127.0.0.0/8), one of 0.0.0.0/8 (a connection to 0.0.0.0 reaches
// this machine), or an address of one of its interfaces.
bool isThisMachine(std::uint32_t address);

// Platform part: true when `address` (network byte order) is an IPv4 address
// of one of this machine's interfaces; false when they cannot be listed.
bool isInterfaceAddress(std::uint32_t address);
