// The system's IPv4 TCP table on Windows (GetExtendedTcpTable), with the
// owning process of each row. Both the owner check of a hand-over and
// --diagnose's "who holds the control port" read it here.
#pragma once

#include "support/win32_support.h"

#include <iphlpapi.h>
#include <winsock2.h>

#include <functional>

namespace tcptable {

// Calls `visit` for every row of the table of `kind`; false when the system
// cannot give it.
bool forEachRow(TCP_TABLE_CLASS kind,
                const std::function<void(const MIB_TCPROW_OWNER_PID&)>& visit);

// The row's port (network byte order in the low 16 bits) in host order.
inline unsigned short hostOrderPort(DWORD tablePort) {
    return static_cast<unsigned short>((tablePort & 0xff) << 8 | ((tablePort >> 8) & 0xff));
}

} // namespace tcptable
