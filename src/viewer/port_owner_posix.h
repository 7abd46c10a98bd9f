// The owner check's reading of the TCP tables on Linux, the way taken when the
// kernel's socket diagnostics do not answer; tables of a test's own can stand
// in for the kernel's.
#pragma once

#include "viewer/port_owner.h"
#include "viewer/tcp_table_posix.h"

namespace portowner {

// The owner of the listener that a connection to `address`:`port` (address in
// network, port in host byte order) reaches, from the tables: a listener bound
// to the address itself takes the connection before one bound to every address.
PortOwner listenerInTables(std::uint32_t address, std::uint16_t port,
                           const tcptable::Tables& tables);

} // namespace portowner
