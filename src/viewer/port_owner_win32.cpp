// The owner of a local TCP socket on Windows: the owning process that
// GetExtendedTcpTable reports for the listener or for the connection's other
// end, in the IPv4 or the IPv6 table, then whether that process is the
// caller's own (user and session). The holder of a port, for --diagnose: the
// listener's process and its name.
#include "viewer/port_owner.h"
#include "viewer/process_owner.h"
#include "viewer/tcp_table_win32.h"

#include <ws2tcpip.h>

#include <cstring>

namespace {

// Process id 0 is the system's "not known" (Wine gives it for every socket).
// A process whose user or session cannot be found out is not the caller's.
PortOwner ownerOf(unsigned long processId) {
    if (processId == 0)
        return PortOwner::Unknown;
    return isCallersOwnProcess(processId) ? PortOwner::Caller : PortOwner::Other;
}

std::optional<tcprows::Endpoint> endpointOf(SOCKET socket, bool peer) {
    sockaddr_storage address{};
    int length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(socket, raw, &length) : getsockname(socket, raw, &length)) != 0)
        return std::nullopt;
    tcprows::Endpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&address);
        endpoint.address = tcprows::mapped(four->sin_addr.s_addr);
        endpoint.port = ntohs(four->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
        std::memcpy(endpoint.address.data(), &six->sin6_addr, endpoint.address.size());
        endpoint.port = ntohs(six->sin6_port);
    } else {
        return std::nullopt;
    }
    return endpoint;
}

} // namespace

PortHolder portHolder(std::uint16_t port) {
    PortHolder holder;
    std::optional<unsigned long> id;
    if (auto rows = tcptable::readRows(TCP_TABLE_OWNER_PID_LISTENER))
        for (const tcprows::Row& row : *rows)
            if (!id && row.local.port == port)
                id = row.owner;
    if (!id)
        return holder;
    holder.listening = true;
    if (auto processes = listProcesses())
        for (const ProcessEntry& process : *processes)
            if (process.id == *id && !process.exeName.empty()) {
                holder.process = process;
                break;
            }
    return holder;
}

namespace portowner {

PortOwner ofListener(std::uint32_t address, std::uint16_t port) {
    auto rows = tcptable::readRows(TCP_TABLE_OWNER_PID_LISTENER);
    if (!rows)
        return PortOwner::Unknown;
    return tcprows::listenerOwner(*rows, address, port, ownerOf);
}

PortOwner ofPeer(std::intptr_t socket) {
    auto self = endpointOf(static_cast<SOCKET>(socket), false);
    auto peer = endpointOf(static_cast<SOCKET>(socket), true);
    if (!self || !peer)
        return PortOwner::Unknown;
    auto rows = tcptable::readRows(TCP_TABLE_OWNER_PID_CONNECTIONS);
    std::optional<unsigned long> owner =
        rows ? tcprows::connectionOwner(*rows, *self, *peer) : std::nullopt;
    if (!owner)
        return PortOwner::Unknown;
    return ownerOf(*owner);
}

} // namespace portowner
