// The system's TCP tables on Windows (GetExtendedTcpTable), IPv4 and IPv6,
// with the owning process of each row. Both the owner check of a hand-over and
// --diagnose's "who holds the control port" read them here.
#pragma once

#include "support/win32_support.h"
#include "viewer/tcp_rows.h"

#include <iphlpapi.h>
#include <winsock2.h>

#include <optional>
#include <vector>

namespace tcptable {

// The rows of the IPv4 and then the IPv6 table of `kind`; absent when the
// system cannot give either (a listener open to both families is listed in
// the IPv6 table only).
std::optional<std::vector<tcprows::Row>> readRows(TCP_TABLE_CLASS kind);

} // namespace tcptable
