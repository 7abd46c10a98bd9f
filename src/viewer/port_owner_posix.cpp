// The owner of a local TCP socket on Linux: the kernel's socket diagnostics
// (one exact lookup over NETLINK_SOCK_DIAG, which finds the socket the kernel
// itself would give the segment), else /proc/net/tcp and /proc/net/tcp6.
// Both report the user id of the program that made the socket; an accepted
// connection carries the id of its listener. The holder of a port, for
// --diagnose: the listener's inode in the tables, then the process whose
// descriptors hold that socket.
#include "viewer/port_owner.h"

#include "viewer/port_owner_posix.h"

#include "support/file_descriptor_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

using tcptable::Endpoint;

constexpr int replyWaitMilliseconds = 1000;

struct Lookup {
    enum { Found, NotFound, Failed } result = Failed;
    uid_t uid = 0;
};

// The socket whose own side is `local` and whose other side is `remote`; for a
// `remote` with no connection, the listener that would take it.
Lookup diagnosticsLookup(Endpoint local, Endpoint remote) {
    Lookup lookup;
    FileDescriptor fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd)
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
    if (sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return lookup;
    alignas(nlmsghdr) char reply[8192];
    pollfd ready{fd.get(), POLLIN, 0};
    ssize_t got = -1;
    if (poll(&ready, 1, replyWaitMilliseconds) == 1)
        got = recv(fd.get(), reply, sizeof reply, 0);
    fd.reset();
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr)))
        return lookup;
    auto* header = reinterpret_cast<nlmsghdr*>(reply);
    auto length = static_cast<unsigned>(got);
    if (!NLMSG_OK(header, length))
        return lookup;
    if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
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

PortOwner ownerOf(uid_t uid) {
    return uid == geteuid() ? PortOwner::Caller : PortOwner::Other;
}

PortOwner peerFromTables(Endpoint peer, Endpoint self) {
    std::optional<uid_t> uid;
    bool read = tcptable::forEachRow([&](const tcptable::Row& row) {
        if (row.ipv4 && row.state == tcptable::established && row.local.port == peer.port &&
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

// The process whose descriptors hold the socket `inode`; processes of other
// users cannot be looked into.
std::optional<unsigned long> processHolding(unsigned long inode) {
    DirectoryListing proc(opendir("/proc"));
    if (!proc)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DirectoryListing descriptors(opendir(fds.c_str()));
        if (!descriptors)
            continue; // another user's process
        while (dirent* fd = readdir(descriptors.get())) {
            char target[64] = {};
            std::string link = fds + "/" + fd->d_name;
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0 && wanted == std::string(target, static_cast<std::size_t>(length)))
                return id;
        }
    }
    return std::nullopt;
}

// The file name of the program that process `id` runs; empty when unreadable.
std::string programName(unsigned long id) {
    char target[4096] = {};
    std::string exe = "/proc/" + std::to_string(id) + "/exe";
    ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    std::string path = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PortHolder portHolder(std::uint16_t port) {
    PortHolder holder;
    std::optional<unsigned long> inode;
    tcptable::forEachRow([&](const tcptable::Row& row) {
        if (!inode && row.state == tcptable::listening && row.local.port == htons(port))
            inode = row.inode;
    });
    if (!inode)
        return holder;
    holder.listening = true;
    if (auto id = processHolding(*inode))
        holder.process = ProcessEntry{*id, programName(*id)};
    return holder;
}

namespace portowner {

PortOwner listenerInTables(std::uint32_t address, std::uint16_t port,
                           const tcptable::Tables& tables) {
    Endpoint local{address, htons(port)};
    std::optional<uid_t> exact, any;
    bool otherAny = false;
    bool read = tcptable::forEachRow(
        [&](const tcptable::Row& row) {
            if (!row.ipv4 || row.state != tcptable::listening || row.local.port != local.port)
                return;
            if (!row.anyAddress && row.local.address == local.address)
                exact = row.uid;
            else if (row.anyAddress) {
                otherAny = otherAny || row.uid != geteuid();
                any = row.uid;
            }
        },
        tables);
    if (!read)
        return PortOwner::Unknown;
    if (exact)
        return ownerOf(*exact);
    if (any)
        return otherAny ? PortOwner::Other : PortOwner::Caller;
    return PortOwner::Nobody;
}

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
    return listenerInTables(address, port, {});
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
