// The checked start on Windows: the executable opened without write or delete
// sharing (so it can be neither changed, renamed nor replaced), checked
// through that handle, which stays open until CreateProcess has returned.
#include "support/win32_support.h"
#include "viewer/checked_start.h"

namespace {

CheckedStart failed(DWORD error) {
    CheckedStart result;
    result.outcome = CheckedStart::Failed;
    result.error = error;
    return result;
}

} // namespace

CheckedStart startCheckedExecutable(const std::string& path, const std::string& commandLine) {
    // A reparse point (a symbolic link or junction) is opened itself, not followed.
    HANDLE file = CreateFileW(ansiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(file);
        CheckedStart result;
        result.outcome = CheckedStart::UnfitFile;
        result.reason = "it is not a regular file";
        return result;
    }
    std::string writable = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    BOOL started = CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &created);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!started)
        return failed(error);
    CloseHandle(created.hProcess);
    CloseHandle(created.hThread);
    CheckedStart result;
    result.outcome = CheckedStart::Started;
    return result;
}

std::string startErrorText(std::uint32_t error) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length)
                                                        : "error " + std::to_string(error);
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}
