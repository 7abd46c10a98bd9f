// The listener of a port from /proc/net/tcp and tcp6 (its socket's inode),
// then the process whose descriptors hold that socket.
#include "viewer/port_holder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

// Ties a TCP port to a process by joining two views of /proc on the socket's inode number.
// portHolder takes the inode from the IPv4 table, or from the IPv6 one when the first has no
// match, and hands it to processHolding, which compares it with the descriptor links of the
// running processes. When that second step finds nothing, the port is still reported as listening,
// without a process.
constexpr unsigned listenState = 0x0A;

std::optional<unsigned long> listeningInode(const char* table, std::uint16_t port) {
    std::FILE* file = std::fopen(table, "re");
    if (file == nullptr)
        return std::nullopt;
    char line[512];
    std::optional<unsigned long> inode;
    // The first line holds the column titles and is dropped; a table without even that line gives
    // no inode.
    bool header = std::fgets(line, sizeof line, file) != nullptr;
    while (header && !inode && std::fgets(line, sizeof line, file)) {
        char local[64] = {};
        unsigned state = 0;
        unsigned long node = 0;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*s %63s %*s %x %*s %*s %*s %*s %*s %lu", local, &state, &node) != 3)
            continue;
        // The port follows the last colon in hexadecimal: 0100007F:1F90 ends in 1F90, which is
        // 8080.
        const char* colon = std::strrchr(local, ':');
        if (colon != nullptr && state == listenState &&
            std::strtoul(colon + 1, nullptr, 16) == port)
            inode = node;
    }
    std::fclose(file);
    return inode;
}

std::optional<unsigned long> processHolding(unsigned long inode) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::optional<unsigned long> found;
    while (!found) {
        dirent* entry = readdir(proc);
        if (entry == nullptr)
            break;
        // Only a name that is digits to its end is a process id: 412 passes, self does not.
        char* end = nullptr;
        unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* descriptors = opendir(fds.c_str());
        if (descriptors == nullptr)
            continue; // another user's process
        while (dirent* fd = readdir(descriptors)) {
            char target[64] = {};
            std::string link = fds + "/" + fd->d_name;
            // readlink adds no terminator, so the text is built from the returned length; entries
            // that are not links, such as . and .., give -1 and are passed over.
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0 && wanted == std::string(target, static_cast<std::size_t>(length))) {
                found = id;
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(proc);
    return found;
}

} // namespace

PortHolder portHolder(std::uint16_t port) {
    PortHolder holder;
    std::optional<unsigned long> inode = listeningInode("/proc/net/tcp", port);
    if (!inode)
        inode = listeningInode("/proc/net/tcp6", port);
    if (!inode)
        return holder;
    holder.listening = true;
    if (auto id = processHolding(*inode)) {
        char target[4096] = {};
        std::string exe = "/proc/" + std::to_string(*id) + "/exe";
        ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
        std::string path = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
        std::size_t slash = path.find_last_of('/');
        // An unreadable link leaves the name empty but keeps the id.
        holder.process = ProcessEntry{*id, slash == std::string::npos ? path : path.substr(slash + 1)};
    }
    return holder;
}
