#include "support/win32_support.h"
#include "viewer/processes.h"

int systemBitness() {
    using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Through void* because FARPROC and the real signature are incompatible types.
    void* found = kernel != nullptr
                      ? reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo"))
                      : nullptr;
    auto getNative = reinterpret_cast<GetNativeSystemInfoFunction>(found);
    if (getNative != nullptr)
        getNative(&info);
    else
        GetSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return 64;
    case PROCESSOR_ARCHITECTURE_INTEL:
        return 32;
    default:
        return -1;
    }
}
