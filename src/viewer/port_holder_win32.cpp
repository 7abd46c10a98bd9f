// The listener of a port from the TCP table with owning process ids, its name
// from a process snapshot.
#include "viewer/port_holder.h"
#include "support/win32_support.h"

#include <iphlpapi.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// Finds the process that listens on an IPv4 TCP port, then its name by process id. portHolder
// reads the listener table, stops at the first row for the port and passes that row's id to
// processName, which walks a snapshot of the processes and returns an empty string when the id is
// not in it or no snapshot could be taken.
std::string processName(DWORD id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::string name;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ProcessID == id) {
            name = entry.szExeFile;
            break;
        }
    CloseHandle(snapshot);
    return name;
}

} // namespace

PortHolder portHolder(std::uint16_t port) {
    PortHolder holder;
    std::vector<unsigned char> buffer(16384);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // A call that finds the buffer too small stores the needed size, which the next pass
    // allocates; the table can grow in between, hence several tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.data(), &size, FALSE, 2 /* AF_INET */,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR)
        return holder;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // For port 8080 the field reads 0x901F, and swapping its two bytes gives 0x1F90.
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The port is in network byte order in the low 16 bits.
        if (((row.dwLocalPort & 0xff) << 8 | ((row.dwLocalPort >> 8) & 0xff)) != port)
            continue;
        holder.listening = true;
        // Without a name the process stays unset, though listening is already true.
        std::string name = processName(row.dwOwningPid);
        if (!name.empty())
            holder.process = ProcessEntry{row.dwOwningPid, name};
        break;
    }
    return holder;
}
