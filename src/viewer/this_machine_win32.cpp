// This machine's interface addresses on Windows: GetAdaptersAddresses.
#include "viewer/this_machine.h"

#include "support/win32_support.h"

// Winsock first: iphlpapi.h declares the adapter addresses only after it.
#include <winsock2.h>

#include <iphlpapi.h>

#include <vector>

bool isInterfaceAddress(std::uint32_t address) {
    constexpr ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // A first guess of 16 KiB. When it is too small, the call writes the needed size into `size`
    // and the next round resizes to that.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    // Preset to the overflow code so that the loop makes its first call.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between two calls.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Also reached when the list still did not fit after four calls, or when there are no
    // addresses to report.
    if (result != NO_ERROR)
        return false;
    // The adapters and their address lists are linked by pointers into `buffer`, so it must stay
    // alive and unresized during the walk.
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next)
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const SOCKADDR* found = unicast->Address.lpSockaddr;
            if (found != nullptr && found->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(found)->sin_addr.s_addr == address)
                return true;
        }
    return false;
}
