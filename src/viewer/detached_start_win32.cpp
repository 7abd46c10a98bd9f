// Starting a process on Windows, for startProcess and the checked start
// alike: CreateProcess with the starter's environment and folder, no handle
// inherited, never waited for.
#include "support/scoped_handle_win32.h"
#include "support/system.h"
#include "support/win32_support.h"
#include "viewer/processes.h"

std::uint32_t startDetachedProcess(const std::string& commandLine, const DetachedStart& how) {
    // The viewer's path may be a system path the ANSI code page cannot hold.
    std::wstring writable = commandLineToWide(commandLine);
    std::wstring application = how.application.empty() ? L"" : pathToWide(how.application);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    if (how.background) {
        flags = BELOW_NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), writable.data(),
                        nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &created))
        return GetLastError();
    ScopedKernelHandle process(created.hProcess), thread(created.hThread);
    return 0;
}

std::uint32_t startOwnCopy(const std::string& commandLine) {
    std::string module = moduleFileName();
    if (module.empty())
        return ERROR_FILE_NOT_FOUND;
    // Held without write or delete sharing until the copy runs, so that the
    // file cannot be replaced in between.
    HANDLE file = CreateFileW(pathToWide(module).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ScopedFileHandle held(file);
    return startDetachedProcess(commandLine, {.opened = reinterpret_cast<std::intptr_t>(file),
                                              .background = true,
                                              .application = module});
}

void enterBackgroundPriority() {
    SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
}
