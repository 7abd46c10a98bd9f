// Only OS-independent code: the log lines of the control port's owner check.
// The system is asked in port_owner_posix.cpp and port_owner_win32.cpp.
#include "viewer/port_owner.h"

#include "net/native_socket_platform.h"
#include "support/log.h"
#include "viewer/this_machine.h"

#include <cstring>

namespace {

bool unknownOwnerLogged = false;

bool heldByOther(PortOwner owner, const char* host, std::uint16_t port) {
    if (owner == PortOwner::Other) {
        logError("The control port %s:%u is held by another user's program: nothing is sent "
                 "there. Give each user a control port of their own.\n",
                 escapeForLog(host).c_str(), static_cast<unsigned>(port));
        return true;
    }
    if (owner == PortOwner::Unknown && !unknownOwnerLogged) {
        unknownOwnerLogged = true;
        logWarning("The owner of the control port %s:%u could not be found out; the request "
                   "is handed over without that check.\n",
                   escapeForLog(host).c_str(), static_cast<unsigned>(port));
    }
    return false;
}

} // namespace

bool controlPortHeldByOther(const char* host, std::uint16_t port, bool named) {
    std::uint32_t address = 0;
    if (!socketsystem::resolveIpv4(host, &address))
        return false; // the connection fails on its own
    if (named && !isThisMachine(address))
        return false;
    PortOwner owner = portowner::ofListener(address, port);
    // An Unknown here is asked again, and reported, after connecting.
    return owner == PortOwner::Other && heldByOther(owner, host, port);
}

bool controlConnectionHeldByOther(std::intptr_t socket, const char* host, std::uint16_t port,
                                  bool named) {
    // The address connected to, which a name may not have given at the first check.
    SocketAddress peer;
    std::uint32_t address = 0;
    if (named) {
        if (socketsystem::peerAddress(static_cast<SocketHandle>(socket), &peer) != 0 ||
            peer.family != socketsystem::familyIpv4)
            return false; // the other end is not known: as for another machine
        std::memcpy(&address, peer.address, 4);
        if (!isThisMachine(address))
            return false;
    }
    return heldByOther(portowner::ofPeer(socket), host, port);
}
