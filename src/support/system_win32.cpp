// Operating-system facts on Windows.
#include "support/system.h"

#include "support/command_line_split.h"
#include "support/folder_access_win32.h"
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"

#include <ctime>

// The ANSI command line would come with best fit: a fullwidth quotation
// mark from a calling system would become a quote and end a value early.
std::string processCommandLine() {
    const wchar_t* line = GetCommandLineW();
    return line != nullptr ? wideToAnsi(line) : "";
}

SplitCommandLine processCommandLineSplit() {
    const wchar_t* line = GetCommandLineW();
    BasicCommandLineSplit<wchar_t> wide = splitCommandLineText(std::wstring(line ? line : L""));
    keepPathsAmongArguments(wide.argumentText);
    return {pathFromSystem(wide.programPath), wideToAnsi(wide.argumentText),
            wideToAnsi(wide.starterFileName)};
}

std::string moduleFileName() {
    wchar_t path[260] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, 260);
    if (length == 0 || length >= 260)
        return {};
    return pathFromSystem(std::wstring(path, length));
}

// Room for any path the system can hold: a folder too long for the file calls
// is refused by name once the viewer's path is known, not taken for no folder.
constexpr DWORD widePathRoom = 32768;

std::string temporaryFolder() {
    std::wstring path(widePathRoom, L'\0');
    DWORD length = GetTempPathW(widePathRoom, path.data());
    if (length == 0 || length >= widePathRoom)
        return {};
    return pathFromSystem(path.substr(0, length));
}

std::optional<std::string> temporaryFolderNote() {
    return std::nullopt;
}

// A symbolic link or junction could lead anywhere; a folder that others may
// change lets them swap the file. Both are judged from what is there now.
std::optional<std::string> untrustedExecutableReason(const std::string& path) {
    std::wstring wide = pathToWide(path);
    ScopedFileHandle file(CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return std::nullopt; // nothing there: the start itself fails
    if (isNameSurrogate(file.get()))
        return "it is a symbolic link or junction";
    if (auto reason = sharedFolderReason(folderOfWidePath(wide)))
        return "its folder is shared: " + *reason;
    return std::nullopt;
}

// The text is the site's or the caller's (ANSI); what the variables give, such
// as a profile folder, comes from the system.
std::optional<std::string> expandEnvironment(const std::string& text) {
    std::wstring expanded(widePathRoom, L'\0');
    DWORD length =
        ExpandEnvironmentStringsW(pathToWide(text).c_str(), expanded.data(), widePathRoom);
    if (length == 0 || length > widePathRoom)
        return std::nullopt;
    return pathFromSystem(expanded.substr(0, length - 1)); // without its NUL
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

bool isAnsiLeadByte(unsigned char byte) {
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

std::size_t pathLengthLimit() {
    return MAX_PATH - 1;
}

std::size_t systemPathLength(const std::string& path) {
    return pathToWide(path).size();
}
