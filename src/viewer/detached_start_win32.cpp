// Starting a process on Windows, for startProcess and the checked start
// alike: CreateProcess with the starter's environment and folder, no handle
// inherited, never waited for.
#include "support/scoped_handle_win32.h"
#include "viewer/processes.h"

std::uint32_t startDetachedProcess(const std::string& commandLine, std::intptr_t) {
    // The viewer's path may be a system path the ANSI code page cannot hold.
    std::wstring writable = commandLineToWide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created))
        return GetLastError();
    ScopedKernelHandle process(created.hProcess), thread(created.hThread);
    return 0;
}
