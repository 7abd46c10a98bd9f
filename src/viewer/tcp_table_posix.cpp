// The rows of /proc/net/tcp and /proc/net/tcp6.
#include "viewer/tcp_table_posix.h"

#include "support/scoped_handle.h"

#include <arpa/inet.h>
#include <cstdio>

namespace tcptable {

namespace {

struct FileTraits {
    using Handle = std::FILE*;
    static Handle invalid() { return nullptr; }
    static bool close(Handle file) { return std::fclose(file) == 0; }
};

// The hexadecimal words of the table are the address's bytes as the kernel
// holds them, printed as host-order numbers: read back, they are the bytes again.
bool parseAddress(const char* text, bool six, bool& ipv4, Endpoint& endpoint) {
    unsigned words[4] = {};
    unsigned port = 0;
    if (six ? std::sscanf(text, "%8x%8x%8x%8x:%x", &words[0], &words[1], &words[2], &words[3],
                          &port) != 5
            : std::sscanf(text, "%8x:%x", &words[0], &port) != 2)
        return false;
    endpoint.port = htons(static_cast<std::uint16_t>(port));
    if (!six) {
        endpoint.address = words[0];
        ipv4 = true;
        return true;
    }
    bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff);
    bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    ipv4 = mapped || any;
    endpoint.address = mapped ? words[3] : 0;
    return true;
}

} // namespace

std::optional<Row> parseRow(const char* line, bool six) {
    char local[64], remote[64];
    unsigned state = 0;
    unsigned long uid = 0, inode = 0;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*u: %63s %63s %x %*s %*s %*s %lu %*s %lu", local, remote, &state, &uid,
                    &inode) != 5)
        return std::nullopt;
    Row row;
    bool remoteIpv4 = false;
    if (!parseAddress(local, six, row.ipv4, row.local) ||
        !parseAddress(remote, six, remoteIpv4, row.remote))
        return std::nullopt;
    row.anyAddress = row.local.address == 0;
    row.state = state;
    row.uid = static_cast<uid_t>(uid);
    row.inode = inode;
    return row;
}

bool forEachRow(const std::function<void(const Row&)>& visit, const Tables& tables) {
    bool readAny = false;
    for (bool six : {false, true}) {
        ScopedHandle<FileTraits> table(std::fopen(six ? tables.tcp6 : tables.tcp, "re"));
        if (!table)
            continue;
        char line[512];
        // The first line is the header.
        readAny = readAny || std::fgets(line, sizeof line, table.get()) != nullptr;
        while (std::fgets(line, sizeof line, table.get()) != nullptr)
            if (auto row = parseRow(line, six))
                visit(*row);
    }
    return readAny;
}

} // namespace tcptable
