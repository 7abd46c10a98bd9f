// The owner of a local TCP socket on Linux: the kernel's socket diagnostics
// (one exact lookup over NETLINK_SOCK_DIAG, which finds the socket the kernel
// itself would give the segment), else /proc/net/tcp and /proc/net/tcp6.
// Both report the user id of the program that made the socket; an accepted
// connection carries the id of its listener.
#include "viewer/port_owner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Endpoint {
    std::uint32_t address = 0; // network byte order
    std::uint16_t port = 0;    // network byte order
};

constexpr int replyWaitMilliseconds = 1000;

struct Lookup {
    enum { Found, NotFound, Failed } result = Failed;
    uid_t uid = 0;
};

// The socket whose own side is `local` and whose other side is `remote`; for a
// `remote` with no connection, the listener that would take it.
Lookup diagnosticsLookup(Endpoint local, Endpoint remote) {
    Lookup lookup;
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return lookup;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = local.port;
    message.request.id.idiag_src[0] = local.address;
    message.request.id.idiag_dport = remote.port;
    message.request.id.idiag_dst[0] = remote.address;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        close(fd);
        return lookup;
    }
    alignas(nlmsghdr) char reply[8192];
    pollfd ready{fd, POLLIN, 0};
    ssize_t got = -1;
    if (poll(&ready, 1, replyWaitMilliseconds) == 1)
        got = recv(fd, reply, sizeof reply, 0);
    close(fd);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr)))
        return lookup;
    auto* header = reinterpret_cast<nlmsghdr*>(reply);
    auto length = static_cast<unsigned>(got);
    if (!NLMSG_OK(header, length))
        return lookup;
    if (header->nlmsg_type == NLMSG_ERROR &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT)
            lookup.result = Lookup::NotFound;
        return lookup;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return lookup;
    auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
    lookup.result = Lookup::Found;
    lookup.uid = found->idiag_uid;
    return lookup;
}

// One row of /proc/net/tcp or tcp6, its addresses as IPv4 when they are
// (tcp6 shows the IPv4 connections of dual-stack sockets as ::ffff:a.b.c.d).
struct TableRow {
    bool ipv4 = false;       // an IPv4 (or v4-mapped) local address
    bool anyAddress = false; // 0.0.0.0 or ::
    Endpoint local, remote;
    unsigned state = 0;
    uid_t uid = 0;
};

// The hexadecimal words of the table are the address's bytes as the kernel
// holds them, printed as host-order numbers: read back, they are the bytes again.
bool parseAddress(const char* text, bool six, TableRow& row, Endpoint& endpoint) {
    unsigned words[4] = {};
    unsigned port = 0;
    if (six ? std::sscanf(text, "%8x%8x%8x%8x:%x", &words[0], &words[1], &words[2], &words[3],
                          &port) != 5
            : std::sscanf(text, "%8x:%x", &words[0], &port) != 2)
        return false;
    endpoint.port = htons(static_cast<std::uint16_t>(port));
    if (!six) {
        endpoint.address = words[0];
        row.ipv4 = true;
        return true;
    }
    bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff);
    bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    row.ipv4 = mapped || any;
    endpoint.address = mapped ? words[3] : 0;
    return true;
}

std::optional<TableRow> parseRow(const char* line, bool six) {
    char local[64], remote[64];
    unsigned state = 0;
    unsigned long uid = 0;
    if (std::sscanf(line, " %*u: %63s %63s %x %*s %*s %*s %lu", local, remote, &state, &uid) != 4)
        return std::nullopt;
    TableRow row;
    TableRow scratch;
    if (!parseAddress(local, six, row, row.local) || !parseAddress(remote, six, scratch, row.remote))
        return std::nullopt;
    row.anyAddress = row.local.address == 0;
    row.state = state;
    row.uid = static_cast<uid_t>(uid);
    return row;
}

constexpr unsigned established = 1, listening = 10;

template <typename Visit> bool forEachRow(Visit visit) {
    bool readAny = false;
    for (bool six : {false, true}) {
        std::FILE* table = std::fopen(six ? "/proc/net/tcp6" : "/proc/net/tcp", "re");
        if (table == nullptr)
            continue;
        char line[512];
        // The first line is the header.
        readAny = readAny || std::fgets(line, sizeof line, table) != nullptr;
        while (std::fgets(line, sizeof line, table) != nullptr)
            if (auto row = parseRow(line, six); row && row->ipv4)
                visit(*row);
        std::fclose(table);
    }
    return readAny;
}

PortOwner ownerOf(uid_t uid) {
    return uid == geteuid() ? PortOwner::Caller : PortOwner::Other;
}

// From the tables: a listener bound to the address itself takes the
// connection before one bound to every address.
PortOwner listenerFromTables(Endpoint local) {
    std::optional<uid_t> exact, any;
    bool otherAny = false;
    bool read = forEachRow([&](const TableRow& row) {
        if (row.state != listening || row.local.port != local.port)
            return;
        if (!row.anyAddress && row.local.address == local.address)
            exact = row.uid;
        else if (row.anyAddress) {
            otherAny = otherAny || row.uid != geteuid();
            any = row.uid;
        }
    });
    if (!read)
        return PortOwner::Unknown;
    if (exact)
        return ownerOf(*exact);
    if (any)
        return otherAny ? PortOwner::Other : PortOwner::Caller;
    return PortOwner::Nobody;
}

PortOwner peerFromTables(Endpoint peer, Endpoint self) {
    std::optional<uid_t> uid;
    bool read = forEachRow([&](const TableRow& row) {
        if (row.state == established && row.local.port == peer.port &&
            row.local.address == peer.address && row.remote.port == self.port &&
            row.remote.address == self.address)
            uid = row.uid;
    });
    if (!read || !uid)
        return PortOwner::Unknown;
    return ownerOf(*uid);
}

std::optional<Endpoint> endpointOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int result = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0 || address.sin_family != AF_INET)
        return std::nullopt;
    return Endpoint{address.sin_addr.s_addr, address.sin_port};
}

} // namespace

namespace portowner {

PortOwner ofListener(std::uint32_t address, std::uint16_t port) {
    Endpoint local{address, htons(port)};
    // A segment from the same address and a port no connection uses: only a
    // listener can take it.
    Endpoint probe{address, htons(1)};
    Lookup lookup = diagnosticsLookup(local, probe);
    if (lookup.result == Lookup::Found)
        return ownerOf(lookup.uid);
    if (lookup.result == Lookup::NotFound)
        return PortOwner::Nobody;
    return listenerFromTables(local);
}

PortOwner ofPeer(std::intptr_t socket) {
    auto self = endpointOf(static_cast<int>(socket), false);
    auto peer = endpointOf(static_cast<int>(socket), true);
    if (!self || !peer)
        return PortOwner::Unknown;
    Lookup lookup = diagnosticsLookup(*peer, *self);
    if (lookup.result == Lookup::Found)
        return ownerOf(lookup.uid);
    return peerFromTables(*peer, *self);
}

} // namespace portowner
