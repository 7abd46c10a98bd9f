// The IPv4 TCP table with owning process ids, read with the retry the table's
// growth between two calls needs.
#include "viewer/tcp_table_win32.h"

#include <optional>
#include <vector>

namespace tcptable {

namespace {

std::optional<std::vector<unsigned char>> tcpTable(TCP_TABLE_CLASS kind) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                           AF_INET, kind, 0);
        if (result == NO_ERROR && !table.empty())
            return table;
        if (result != ERROR_INSUFFICIENT_BUFFER && !(result == NO_ERROR && table.empty()))
            return std::nullopt;
        table.resize(size + 4096); // the table may grow between the two calls
        size = static_cast<DWORD>(table.size());
    }
    return std::nullopt;
}

} // namespace

bool forEachRow(TCP_TABLE_CLASS kind,
                const std::function<void(const MIB_TCPROW_OWNER_PID&)>& visit) {
    auto table = tcpTable(kind);
    if (!table)
        return false;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i)
        visit(rows->table[i]);
    return true;
}

} // namespace tcptable
