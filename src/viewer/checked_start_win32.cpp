// The checked start on Windows: the executable opened without write or delete
// sharing (so it can be neither changed, renamed nor replaced), checked
// through that handle, which stays open until CreateProcess has returned.
#include "support/folder_access_win32.h"
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"
#include "viewer/checked_start.h"
#include "viewer/processes.h"

bool ExecutableFileTraits::close(Handle handle) {
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

CheckedExecutable CheckedExecutable::open(const std::string& path) {
    CheckedExecutable executable;
    // A reparse point (a symbolic link or junction) is opened itself, not followed.
    HANDLE file = CreateFileW(pathToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        executable.error_ = platformError(GetLastError());
        return executable;
    }
    executable.file_.reset(reinterpret_cast<std::intptr_t>(file));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || isNameSurrogate(file)) {
        executable.outcome_ = UnfitFile;
        executable.reason_ = "it is not a regular file";
        return executable;
    }
    // The file cannot change while it is held, but its folder's access list
    // says who could have put it there.
    if (auto reason = sharedFolderReason(folderOfWidePath(pathToWide(path)))) {
        executable.outcome_ = UnfitFolder;
        executable.reason_ = *reason;
        return executable;
    }
    executable.outcome_ = Fit;
    return executable;
}

PlatformError CheckedExecutable::notStartable() {
    return platformError(ERROR_FILE_NOT_FOUND);
}

std::string startErrorText(PlatformError error) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, numberOf(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    ScopedLocalMemory owner(text);
    std::string message = length > 0 && text != nullptr
                              ? std::string(text, length)
                              : "error " + std::to_string(numberOf(error));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}
