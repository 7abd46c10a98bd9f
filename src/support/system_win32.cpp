// Operating-system facts on Windows.
#include "support/system.h"
#include "support/win32_support.h"

#include <ctime>

std::string processCommandLine() {
    const char* line = GetCommandLineA();
    return line != nullptr ? line : "";
}

std::string moduleFileName() {
    wchar_t path[260] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, 260);
    if (length == 0 || length >= 260)
        return {};
    return pathFromSystem(std::wstring(path, length));
}

std::string temporaryFolder() {
    wchar_t path[260] = {};
    DWORD length = GetTempPathW(260, path);
    if (length == 0 || length >= 260)
        return {};
    return pathFromSystem(std::wstring(path, length));
}

// The user's own temporary folder and the ACLs that Windows gives what is
// created in it stand in for the owner and mode test of POSIX.
std::optional<std::string> untrustedExecutableReason(const std::string&) {
    return std::nullopt;
}

// The text is the site's or the caller's (ANSI); what the variables give, such
// as a profile folder, comes from the system.
std::optional<std::string> expandEnvironment(const std::string& text) {
    wchar_t expanded[260] = {};
    DWORD length = ExpandEnvironmentStringsW(pathToWide(text).c_str(), expanded, 260);
    if (length == 0 || length > 260)
        return std::nullopt;
    return pathFromSystem(expanded);
}

// CreateProcess is never asked to inherit handles, so nothing more is needed here.
std::FILE* openLogFile(const std::string& path) {
    return _wfopen(pathToWide(path).c_str(), L"a");
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(pathToWide(path).c_str(), ansiToWide(mode).c_str());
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
