// Operating-system facts on Windows.
#include "support/system.h"
#include "support/win32_support.h"

#include <ctime>

std::wstring ansiToWide(const std::string& text) {
    if (text.empty())
        return {};
    int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string processCommandLine() {
    const char* line = GetCommandLineA();
    return line != nullptr ? line : "";
}

std::string moduleFileName() {
    char path[260] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    return std::string(path, length);
}

std::string temporaryFolder() {
    char path[260] = {};
    DWORD length = GetTempPathA(sizeof path, path);
    if (length == 0 || length >= sizeof path)
        return {};
    return std::string(path, length);
}

// The user's own temporary folder and the ACLs that Windows gives what is
// created in it stand in for the owner and mode test of POSIX.
std::optional<std::string> untrustedExecutableReason(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> expandEnvironment(const std::string& text) {
    char expanded[260] = {};
    DWORD length = ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
    if (length == 0 || length > sizeof expanded)
        return std::nullopt;
    return std::string(expanded);
}

// CreateProcess is never asked to inherit handles, so nothing more is needed here.
std::FILE* openLogFile(const std::string& path) {
    return std::fopen(path.c_str(), "a");
}

std::optional<std::string> computerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof name;
    if (!GetComputerNameA(name, &length))
        return std::nullopt;
    return std::string(name, length);
}

char pathSeparator() {
    return '\\';
}

long long wholeSecondsNow() {
    return static_cast<long long>(std::time(nullptr));
}

void prefaultMemory(void*, std::size_t) {}

void exitProcess(int code) {
    notifyExit(code);
    ExitProcess(static_cast<UINT>(code));
}
