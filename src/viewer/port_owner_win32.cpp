// The owner of a local TCP socket on Windows: the owning process that
// GetExtendedTcpTable reports for the listener or for the connection's other
// end, then whether that process is the caller's own (user and session). The
// holder of a port, for --diagnose: the listener's process and its name.
#include "viewer/port_owner.h"
#include "viewer/process_owner.h"
#include "viewer/tcp_table_win32.h"

#include <optional>

namespace {

// Process id 0 is the system's "not known" (Wine gives it for every socket).
PortOwner ownerOf(DWORD processId) {
    if (processId == 0)
        return PortOwner::Unknown;
    return isCallersOwnProcess(processId) ? PortOwner::Caller : PortOwner::Other;
}

struct Endpoint {
    DWORD address = 0; // network byte order
    DWORD port = 0;    // network byte order in the low 16 bits, as the table holds it
};

std::optional<Endpoint> endpointOf(SOCKET socket, bool peer) {
    sockaddr_in address{};
    int length = sizeof address;
    int result = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                      : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0 || address.sin_family != AF_INET)
        return std::nullopt;
    return Endpoint{address.sin_addr.s_addr, address.sin_port};
}

} // namespace

PortHolder portHolder(std::uint16_t port) {
    PortHolder holder;
    std::optional<DWORD> id;
    tcptable::forEachRow(TCP_TABLE_OWNER_PID_LISTENER, [&](const MIB_TCPROW_OWNER_PID& row) {
        if (!id && tcptable::hostOrderPort(row.dwLocalPort) == port)
            id = row.dwOwningPid;
    });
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
    std::optional<DWORD> exact, any;
    bool otherAny = false, unknownAny = false;
    DWORD wanted = htons(port);
    bool read =
        tcptable::forEachRow(TCP_TABLE_OWNER_PID_LISTENER, [&](const MIB_TCPROW_OWNER_PID& row) {
            if ((row.dwLocalPort & 0xffff) != wanted)
                return;
            // A listener bound to the address itself takes the connection first.
            if (row.dwLocalAddr == address)
                exact = row.dwOwningPid;
            else if (row.dwLocalAddr == INADDR_ANY) {
                PortOwner owner = ownerOf(row.dwOwningPid);
                otherAny = otherAny || owner == PortOwner::Other;
                unknownAny = unknownAny || owner == PortOwner::Unknown;
                any = row.dwOwningPid;
            }
        });
    if (!read)
        return PortOwner::Unknown;
    if (exact)
        return ownerOf(*exact);
    if (any)
        return otherAny ? PortOwner::Other : unknownAny ? PortOwner::Unknown : PortOwner::Caller;
    return PortOwner::Nobody;
}

PortOwner ofPeer(std::intptr_t socket) {
    auto self = endpointOf(static_cast<SOCKET>(socket), false);
    auto peer = endpointOf(static_cast<SOCKET>(socket), true);
    if (!self || !peer)
        return PortOwner::Unknown;
    std::optional<DWORD> owner;
    bool read =
        tcptable::forEachRow(TCP_TABLE_OWNER_PID_CONNECTIONS, [&](const MIB_TCPROW_OWNER_PID& row) {
            if (row.dwLocalAddr == peer->address && (row.dwLocalPort & 0xffff) == peer->port &&
                row.dwRemoteAddr == self->address && (row.dwRemotePort & 0xffff) == self->port)
                owner = row.dwOwningPid;
        });
    if (!read || !owner)
        return PortOwner::Unknown;
    return ownerOf(*owner);
}

} // namespace portowner
