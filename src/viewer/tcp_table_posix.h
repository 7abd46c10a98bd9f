// The kernel's TCP tables on Linux, /proc/net/tcp and /proc/net/tcp6: one row
// per socket, with its addresses, state, owner and inode. Both the owner check
// of a hand-over (when socket diagnostics cannot answer) and --diagnose's
// "who holds the control port" read them here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace tcptable {

struct Endpoint {
    std::uint32_t address = 0; // network byte order
    std::uint16_t port = 0;    // network byte order
};

// The states of the table's "st" column that the readers look for.
constexpr unsigned established = 0x01, listening = 0x0A;

// One row, its addresses as IPv4 when they are (tcp6 shows the IPv4
// connections of dual-stack sockets as ::ffff:a.b.c.d).
struct Row {
    bool ipv4 = false;       // an IPv4 (or v4-mapped, or ::) local address
    bool anyAddress = false; // 0.0.0.0 or ::
    Endpoint local, remote;  // addresses of IPv6 rows that are not IPv4 read as 0
    unsigned state = 0;
    uid_t uid = 0;
    unsigned long inode = 0;
};

// One line of the table (`six`: of tcp6); absent for the header or a line
// that is not a row.
std::optional<Row> parseRow(const char* line, bool six);

// The two tables' files: the kernel's, or a test's own.
struct Tables {
    const char* tcp = "/proc/net/tcp";
    const char* tcp6 = "/proc/net/tcp6";
};

// Calls `visit` for every row of the IPv4 table and then of the IPv6 one;
// false when neither could be read.
bool forEachRow(const std::function<void(const Row&)>& visit, const Tables& tables = {});

} // namespace tcptable
