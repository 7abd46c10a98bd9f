// Starting a process on Windows, for startProcess and the checked start
// alike: CreateProcess with the starter's environment and folder, no handle
// inherited, never waited for (a watched start keeps the process handle for
// the watch).
#include "support/scoped_handle_win32.h"
#include "support/system.h"
#include "support/win32_support.h"
#include "viewer/processes.h"

namespace {

// 0 and the new process's handles in `created`, or the system's error code.
std::uint32_t createProcess(const std::string& commandLine, const DetachedStart& how,
                            PROCESS_INFORMATION& created) {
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
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), writable.data(),
                        nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &created))
        return GetLastError();
    return 0;
}

class Win32WatchedProcess : public WatchedProcess {
  public:
    explicit Win32WatchedProcess(HANDLE process) : process_(process) {}

    std::optional<ProcessEnd> waitForEnd(unsigned milliseconds) override {
        if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code))
            return std::nullopt;
        return ProcessEnd{false, code};
    }

  private:
    ScopedKernelHandle process_;
};

} // namespace

std::uint32_t startDetachedProcess(const std::string& commandLine, const DetachedStart& how) {
    PROCESS_INFORMATION created{};
    if (std::uint32_t error = createProcess(commandLine, how, created); error != 0)
        return error;
    ScopedKernelHandle process(created.hProcess), thread(created.hThread);
    return 0;
}

// The watch's length is the caller's: the handle goes when the watch does.
std::uint32_t startWatchedProcess(const std::string& commandLine, std::intptr_t opened, unsigned,
                                  std::unique_ptr<WatchedProcess>& watched) {
    PROCESS_INFORMATION created{};
    if (std::uint32_t error = createProcess(
            commandLine, {.opened = opened, .background = false, .application = {}}, created);
        error != 0)
        return error;
    ScopedKernelHandle thread(created.hThread);
    watched = std::make_unique<Win32WatchedProcess>(created.hProcess);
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
