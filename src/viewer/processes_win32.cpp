// Processes on Windows: Toolhelp snapshots, WM_CLOSE to the viewer's windows,
// TerminateProcess, CreateProcessW, the registry and the environment.
#include "support/scoped_handle_win32.h"
#include "viewer/processes.h"

#include <tlhelp32.h>
#include <utility>

namespace {

// Lists, ages, opens and ends processes through Win32 calls, and reads the host's bitness and
// session name. An id from listProcesses goes to OpenedProcess::open, which wraps the handle it
// gets in a Win32Process. That object uses the handle to wait and terminate, but the id to find
// the windows to close, because windows are matched by process id. Holding the handle keeps the
// system from reusing the id in the meantime. The remaining functions are separate queries that
// share no state.
class Win32Process : public OpenedProcess {
  public:
    Win32Process(ScopedKernelHandle process, DWORD id) : process_(std::move(process)), id_(id) {}
    Win32Process(const Win32Process&) = delete;
    Win32Process& operator=(const Win32Process&) = delete;

    void requestClose() override { EnumWindows(closeViewerWindows, static_cast<LPARAM>(id_)); }
    bool waitForEnd(unsigned milliseconds) override {
        // A timeout and a failed wait both give false, which sends terminateMatching on to
        // terminate().
        return WaitForSingleObject(process_.get(), milliseconds) == WAIT_OBJECT_0;
    }
    void terminate() override {
        // TerminateProcess returns before the process is gone; its executable
        // can be replaced only once it has ended.
        if (TerminateProcess(process_.get(), 0))
            waitForEnd(1000);
    }

  private:
    // Posts WM_CLOSE to the process's top-level "QWidget" windows, without
    // waiting for them to handle it. Always continues the enumeration.
    static BOOL CALLBACK closeViewerWindows(HWND window, LPARAM processId) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != static_cast<DWORD>(processId))
            return TRUE;
        char className[128] = {};
        // The zeroed buffer reads as an empty name if the call fails, so such a window gets no
        // message.
        GetClassNameA(window, className, sizeof className);
        if (std::string_view(className) == "QWidget")
            PostMessageA(window, WM_CLOSE, 0, 0);
        return TRUE;
    }

    ScopedKernelHandle process_;
    DWORD id_;
};

} // namespace

std::optional<std::vector<ProcessEntry>> listProcesses() {
    // Failure is INVALID_HANDLE_VALUE here, not null as with OpenProcess, so the two kinds of
    // handle need different owners.
    ScopedFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return std::nullopt;
    std::vector<ProcessEntry> processes;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry))
        processes.push_back({entry.th32ProcessID, entry.szExeFile});
    return processes;
}

unsigned long currentProcessId() {
    return GetCurrentProcessId();
}

std::optional<std::uint64_t> processAgeMilliseconds(unsigned long id) {
    // This right is enough for GetProcessTimes and is granted for more processes than the rights
    // open() asks for, so an age may be readable where opening fails.
    ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return std::nullopt;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    std::uint64_t start = ticks(created), current = ticks(now);
    // 25,000,000 ticks give 2500 ms. If the clock was set back past the start time, the age is 0
    // instead of a wrapped unsigned difference.
    return current > start ? (current - start) / 10000 : 0; // 100 ns ticks
}

std::unique_ptr<OpenedProcess> OpenedProcess::open(unsigned long id) {
    // waitForEnd needs SYNCHRONIZE and terminate needs PROCESS_TERMINATE. If either is refused
    // there is no object, and the terminate loop passes the process over.
    ScopedKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    if (!process)
        return nullptr;
    return std::make_unique<Win32Process>(std::move(process), id);
}

int systemBitness() {
    using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Through void* because FARPROC and the real signature are incompatible types.
    void* found = kernel != nullptr
                      ? reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo"))
                      : nullptr;
    auto getNative = reinterpret_cast<GetNativeSystemInfoFunction>(found);
    // For a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated x86 processor,
    // which would give 32; the native call reports the real one.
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

std::optional<std::string> sessionNameFromRegistry() {
    HKEY hive = nullptr;
    // Opens the key of the user the thread impersonates, if any, whereas HKEY_CURRENT_USER is
    // cached for the process.
    if (RegOpenCurrentUser(KEY_READ, &hive) != ERROR_SUCCESS)
        return std::nullopt;
    ScopedRegistryKey hiveOwner(hive);
    HKEY opened = nullptr;
    if (RegOpenKeyExA(hive, "Volatile Environment", 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    ScopedRegistryKey volatileEnvironment(opened);
    LONG size = 0;
    if (RegQueryValueA(volatileEnvironment.get(), "SESSIONNAME", nullptr, &size) != ERROR_SUCCESS ||
        size <= 0)
        return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    if (RegQueryValueA(volatileEnvironment.get(), "SESSIONNAME", value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The reported size counts the terminating null, so the string is cut there: 8 bytes for
    // "Console" become 7 characters.
    value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
    return value;
}

std::optional<std::string> sessionNameFromEnvironment() {
    char value[32768];
    DWORD length = GetEnvironmentVariableA("SessionName", value, sizeof value);
    // Zero means unset or empty. When the buffer is too small the call returns the size needed,
    // and the contents must not be used.
    if (length == 0 || length >= sizeof value)
        return std::nullopt;
    return std::string(value, length);
}
