// Only OS-independent code: the address ranges that never leave this machine.
// Its interfaces are listed in this_machine_posix.cpp and this_machine_win32.cpp.
#include "viewer/this_machine.h"

namespace {

// The first byte of an address held in network byte order.
std::uint8_t firstByte(std::uint32_t address) {
    return static_cast<std::uint8_t>(*reinterpret_cast<const unsigned char*>(&address));
}

} // namespace

bool isThisMachine(std::uint32_t address) {
    std::uint8_t first = firstByte(address);
    return first == 127 || first == 0 || isInterfaceAddress(address);
}
