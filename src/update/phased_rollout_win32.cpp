// The machine's ID on Windows: MachineGuid, read from the 64-bit view of the
// registry also by this 32-bit program (the 32-bit view has no such value on
// 64-bit Windows).
#include "update/phased_rollout.h"

#include "support/scoped_handle_win32.h"

#include <windows.h>

std::optional<std::string> readMachineId() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    ScopedRegistryKey key(opened);
    char value[128];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), "MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0)
        return std::nullopt;
    std::string id(value, size);
    if (std::size_t nul = id.find('\0'); nul != std::string::npos)
        id.resize(nul);
    if (id.empty())
        return std::nullopt;
    return id;
}
