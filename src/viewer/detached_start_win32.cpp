// Starting a process on Windows, for startProcess and the checked start
// alike: CreateProcess with the starter's environment and folder, no handle
// inherited, never waited for (a watched start keeps the process handle for
// the watch).
#include "support/scoped_handle_win32.h"
#include "viewer/processes.h"

namespace {

// 0 and the new process's handles in `created`, or the system's error code.
std::uint32_t createProcess(const std::string& commandLine, PROCESS_INFORMATION& created) {
    // The viewer's path may be a system path the ANSI code page cannot hold.
    std::wstring writable = commandLineToWide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created))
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

std::uint32_t startDetachedProcess(const std::string& commandLine, std::intptr_t) {
    PROCESS_INFORMATION created{};
    if (std::uint32_t error = createProcess(commandLine, created); error != 0)
        return error;
    ScopedKernelHandle process(created.hProcess), thread(created.hThread);
    return 0;
}

// The watch's length is the caller's: the handle goes when the watch does.
std::uint32_t startWatchedProcess(const std::string& commandLine, std::intptr_t, unsigned,
                                  std::unique_ptr<WatchedProcess>& watched) {
    PROCESS_INFORMATION created{};
    if (std::uint32_t error = createProcess(commandLine, created); error != 0)
        return error;
    ScopedKernelHandle thread(created.hThread);
    watched = std::make_unique<Win32WatchedProcess>(created.hProcess);
    return 0;
}
