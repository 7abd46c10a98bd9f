// The rows of a system's TCP tables in one form for both families, and which
// of them a connection reaches. IPv4 rows hold their addresses as IPv4-mapped
// IPv6 ones (::ffff:a.b.c.d), the form in which a socket open to both
// families shows its IPv4 connections in the IPv6 table.
#pragma once

#include "viewer/port_owner.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tcprows {

using Address = std::array<std::uint8_t, 16>;

// ::ffff:a.b.c.d for the IPv4 `address` (network byte order).
Address mapped(std::uint32_t address);

struct Endpoint {
    Address address{};
    std::uint16_t port = 0; // host byte order
    bool operator==(const Endpoint&) const = default;
};

struct Row {
    Endpoint local, remote;
    unsigned long owner = 0; // the owning process
};

// The owner of the listener among `listeners` that a connection to the IPv4
// `address`:`port` (address in network, port in host byte order) reaches:
// those bound to the address itself (a.b.c.d or ::ffff:a.b.c.d) take it before
// those bound to every address (0.0.0.0, ::, and for a loopback address ::1).
// Among several, another user's wins, then one not known. `ownerOf` says whose
// a row's owner is.
PortOwner listenerOwner(const std::vector<Row>& listeners, std::uint32_t address,
                        std::uint16_t port, const std::function<PortOwner(unsigned long)>& ownerOf);

// The owner of the row among `connections` whose own side is `peer` and whose
// other side is `self`: the other end of a connection from `self` to `peer`.
std::optional<unsigned long> connectionOwner(const std::vector<Row>& connections,
                                             const Endpoint& self, const Endpoint& peer);

} // namespace tcprows
