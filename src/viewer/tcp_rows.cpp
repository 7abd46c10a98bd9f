// Only OS-independent code: matching rows that the platform parts read.
#include "viewer/tcp_rows.h"

#include <cstring>

namespace tcprows {

namespace {

// Finds which process stands at the other end of a TCP connection by comparing table rows in one
// 16-byte address form. listenerOwner ranks the listeners that could accept a connection, using
// mapped for its IPv4 address, while connectionOwner looks up one already made. Both work only on
// the rows passed in and keep nothing between calls.
constexpr Address anyIpv6{};
constexpr Address loopbackIpv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Another user's program among the owners wins, then one not known.
PortOwner strictest(PortOwner a, PortOwner b) {
    for (PortOwner owner : {PortOwner::Other, PortOwner::Unknown, PortOwner::Caller})
        if (a == owner || b == owner)
            return owner;
    return PortOwner::Nobody;
}

} // namespace

Address mapped(std::uint32_t address) {
    Address bytes{};
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(&bytes[12], &address, 4);
    return bytes;
}

PortOwner listenerOwner(const std::vector<Row>& listeners, std::uint32_t address,
                        std::uint16_t port,
                        const std::function<PortOwner(unsigned long)>& ownerOf) {
    const Address exact = mapped(address);
    const bool loopback = exact[12] == 127;
    PortOwner bound = PortOwner::Nobody, wide = PortOwner::Nobody;
    for (const Row& row : listeners) {
        if (row.local.port != port)
            continue;
        const Address& at = row.local.address;
        if (at == exact)
            bound = strictest(bound, ownerOf(row.owner));
        else if (at == mapped(0) || at == anyIpv6 || (loopback && at == loopbackIpv6))
            wide = strictest(wide, ownerOf(row.owner));
    }
    return bound != PortOwner::Nobody ? bound : wide;
}

std::optional<unsigned long> connectionOwner(const std::vector<Row>& connections,
                                             const Endpoint& self, const Endpoint& peer) {
    for (const Row& row : connections)
        if (row.local == peer && row.remote == self)
            return row.owner;
    return std::nullopt;
}

} // namespace tcprows
