// This machine's interface addresses on POSIX: getifaddrs.
#include "viewer/this_machine.h"

#include <ifaddrs.h>
#include <netinet/in.h>

bool isInterfaceAddress(std::uint32_t address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // An interface entry may have no address, so the null test has to come before the family is
    // read.
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
        found = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address;
    // The list is released on both outcomes, since the loop ends at a match instead of returning.
    freeifaddrs(list);
    return found;
}
