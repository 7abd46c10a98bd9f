// The TCP tables with owning process ids, read with the retry the table's
// growth between two calls needs.
#include "viewer/tcp_table_win32.h"

#include <cstring>

namespace tcptable {

namespace {

// The first pass has no buffer, so the call gets null and size 0 and only reports the size it
// needs. That leaves three of the four attempts to fill a buffer.
std::optional<std::vector<unsigned char>> tcpTable(ULONG family, TCP_TABLE_CLASS kind) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                           family, kind, 0);
        if (result == NO_ERROR && !table.empty())
            return table;
        // Another round follows only when the buffer was too small, or when the call succeeded
        // with no buffer to hold a table.
        if (result != ERROR_INSUFFICIENT_BUFFER && !(result == NO_ERROR && table.empty()))
            return std::nullopt;
        table.resize(size + 4096); // the table may grow between the two calls
        // The call overwrote `size` with what it needed, so it must state the whole buffer again,
        // spare bytes included.
        size = static_cast<DWORD>(table.size());
    }
    return std::nullopt;
}

// The table's port: network byte order in the low 16 bits.
std::uint16_t hostOrderPort(DWORD tablePort) {
    // Port 443 is 0x01BB, stored as the bytes 01 BB and read here as 0xBB01. Swapping the two
    // bytes gives 443 again.
    return static_cast<std::uint16_t>((tablePort & 0xff) << 8 | ((tablePort >> 8) & 0xff));
}

tcprows::Address ipv6Address(const UCHAR (&bytes)[16]) {
    tcprows::Address address;
    std::memcpy(address.data(), bytes, address.size());
    return address;
}

} // namespace

// `kind` must be one of the owner-pid classes, because the buffers are read as the structures of
// those classes.
std::optional<std::vector<tcprows::Row>> readRows(TCP_TABLE_CLASS kind) {
    auto four = tcpTable(AF_INET, kind);
    auto six = tcpTable(AF_INET6, kind);
    // One failed family discards the other as well, so a caller never takes half the sockets for
    // the full list.
    if (!four || !six)
        return std::nullopt;
    std::vector<tcprows::Row> rows;
    const auto* v4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(four->data());
    for (DWORD i = 0; i < v4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = v4->table[i];
        rows.push_back({{tcprows::mapped(row.dwLocalAddr), hostOrderPort(row.dwLocalPort)},
                        {tcprows::mapped(row.dwRemoteAddr), hostOrderPort(row.dwRemotePort)},
                        row.dwOwningPid});
    }
    const auto* v6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(six->data());
    for (DWORD i = 0; i < v6->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = v6->table[i];
        rows.push_back({{ipv6Address(row.ucLocalAddr), hostOrderPort(row.dwLocalPort)},
                        {ipv6Address(row.ucRemoteAddr), hostOrderPort(row.dwRemotePort)},
                        row.dwOwningPid});
    }
    return rows;
}

} // namespace tcptable
